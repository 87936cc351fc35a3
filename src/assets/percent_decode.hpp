#pragma once
// Percent-decoding of a request path into UTF-8 text.
#include <string>
#include <string_view>

namespace ombrevia::assets {

// Each "%" with two hex digits becomes that byte; any other "%" stays as it is. The bytes are
// then read as UTF-8, each invalid sequence becoming one U+FFFD (maximal subparts, as browsers do).
std::string percent_decode(std::string_view text);

} // namespace ombrevia::assets
