#pragma once
// The few Unicode services the engine code needs beyond UTF-8 itself (base/utf8.hpp): the
// White_Space property and upper-casing for searches.
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::platform {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Full upper-casing for every letter whose upper-case form holds a Latin letter (ß, ŉ, ǰ,
// the Latin ligatures); every other letter takes its simple mapping. The multi-letter forms
// left out hold only Greek or Armenian letters, so a search for Latin text gives the same answer.
std::u32string to_upper(std::u32string_view text);

std::u32string_view trim_white_space(std::u32string_view text);

// Runs of characters that are not white space, in order.
std::vector<std::string> split_on_white_space(std::string_view utf8);

} // namespace ombrevia::platform
