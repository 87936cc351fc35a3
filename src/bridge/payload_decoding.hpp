#pragma once
// The payload of an invocation from the text the page sent: JSON text, or the Base64 form of the
// bytes the page passed in place of arguments. Long string arguments travel beside the JSON and
// are put back in their places.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia::shell {

Result<Payload> decode_payload(std::string_view kind, const std::string& text);

struct LongString {
    std::string key;
    std::string text;
};

// False when there are long strings but the payload is not a JSON object to hold them.
bool restore_long_strings(Payload& payload, std::vector<LongString> strings);

} // namespace ombrevia::shell
