#pragma once
// The few Unicode services the engine code needs: UTF-8 validity and lossy decoding, the
// White_Space property and upper-casing for searches.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The length of bytes without a sequence cut short at their end (one that more bytes could still
// complete); cut there, the rest decodes as it would have in one piece.
std::size_t utf8_uncut_length(std::string_view bytes);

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
