#pragma once
#include <string>
#include <string_view>

namespace ombrevia::platform {

// Full Unicode lower-casing of UTF-8 text, context included (a word-final sigma becomes "ς",
// "İ" becomes "i̇"); not locale-specific.
std::string to_lower_full(std::string_view utf8);

} // namespace ombrevia::platform
