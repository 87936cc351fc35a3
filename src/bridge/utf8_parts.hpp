#pragma once
// UTF-8 text made safe to hand to the web view piece by piece: the web view refuses an invalid
// sequence, and a part must not end inside a character.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::shell {

// Replaces each invalid sequence with U+FFFD; valid text (the common, all-ASCII case is checked
// first and fast) is returned unchanged.
void make_valid_utf8(std::string& text);

// End offsets of consecutive parts of about part_size bytes, none splitting a character. The
// last offset is text.size(); empty text gives one empty part.
std::vector<std::size_t> utf8_part_ends(std::string_view text, std::size_t part_size);

} // namespace ombrevia::shell
