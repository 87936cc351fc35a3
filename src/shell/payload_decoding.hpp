#pragma once
// The payload of an invocation from the text the page sent: JSON text, or the Base64 form of the
// bytes the page passed in place of arguments.
#include <string>
#include <string_view>

#include "lib/invocation.hpp"
#include "lib/result.hpp"

namespace ombrevia::shell {

Result<Payload> decode_payload(std::string_view kind, const std::string& text);

} // namespace ombrevia::shell
