#pragma once
// UTF-8, checked, repaired, decoded and encoded in one place. Strict: no overlong forms, no
// surrogates, nothing above U+10FFFF. Repairs replace each maximal invalid subsequence with one
// U+FFFD, as browsers and the Unicode standard's recommended practice do.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrevia {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// The length of bytes without a sequence cut short at their end (one that more bytes could still
// complete); cut there, the rest decodes as it would have in one piece.
std::size_t utf8_uncut_length(std::string_view bytes);

} // namespace ombrevia
