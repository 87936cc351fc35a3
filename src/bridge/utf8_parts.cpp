/*
 * Repairs text only when the UTF-8 check fails, and cuts parts by stepping back over continuation
 * bytes so that each part begins at a lead byte.
 */
#include "bridge/utf8_parts.hpp"

#include "base/utf8.hpp"

namespace ombrevia::shell {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void make_valid_utf8(std::string& text) {
    if (!is_valid_utf8(text))
        text = to_valid_utf8(text);
}

std::vector<std::size_t> utf8_part_ends(std::string_view text, std::size_t part_size) {
    std::vector<std::size_t> ends;
    if (part_size < 4)
        part_size = 4; // room for the longest character
    std::size_t start = 0;
    while (text.size() - start > part_size) {
        std::size_t end = start + part_size;
        // With part_size 4 and "ab€" (five bytes), offsets 4 and 3 hold continuation bytes, so the
        // first part ends at 2 and the second holds the remaining three bytes.
        while (end > start && is_continuation(text[end]))
            --end;
        ends.push_back(end);
        start = end;
    }
    ends.push_back(text.size());
    return ends;
}

} // namespace ombrevia::shell
