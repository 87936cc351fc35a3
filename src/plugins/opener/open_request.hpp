#pragma once
// An address to open with the system's default handler: {url, with?} for the opener's
// "open_url", {path, with?} for the shell's "open". "with" names a program to open it with.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia::plugins {

struct OpenRequest {
    std::string address;
    std::optional<std::string> with;
};

// key is the argument that holds the address ("url" or "path").
Result<OpenRequest> decode_open_request(std::string_view operation, std::string_view key,
                                        const Payload& payload);

} // namespace ombrevia::plugins
