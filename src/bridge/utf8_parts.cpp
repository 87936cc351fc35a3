#include "bridge/utf8_parts.hpp"

#include <cstdint>
#include <cstring>

namespace ombrevia::shell {

namespace {

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) & 0x80)
            return false;
    return true;
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the well-formed character at text[at], or 0 with skip set to the length of the
// maximal invalid subsequence there (Unicode's "maximal subpart" rule).
std::size_t character_length(std::string_view text, std::size_t at, std::size_t& skip) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        skip = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        bool fits = at + i < text.size() && (i == 1 ? byte(at + i) >= low && byte(at + i) <= high
                                                    : is_continuation(text[at + i]));
        if (!fits) {
            skip = i;
            return 0;
        }
    }
    return length;
}

} // namespace

void make_valid_utf8(std::string& text) {
    if (is_ascii(text))
        return;
    std::string repaired;
    bool changed = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t skip = 0;
        std::size_t length = character_length(text, at, skip);
        if (length > 0) {
            if (changed)
                repaired.append(text, at, length);
            at += length;
            continue;
        }
        if (!changed) {
            repaired.reserve(text.size() + 16);
            repaired.assign(text, 0, at);
            changed = true;
        }
        repaired += "\xEF\xBF\xBD"; // U+FFFD
        at += skip;
    }
    if (changed)
        text = std::move(repaired);
}

std::vector<std::size_t> utf8_part_ends(std::string_view text, std::size_t part_size) {
    std::vector<std::size_t> ends;
    if (part_size < 4)
        part_size = 4; // room for the longest character
    std::size_t start = 0;
    while (text.size() - start > part_size) {
        std::size_t end = start + part_size;
        while (end > start && is_continuation(text[end]))
            --end;
        ends.push_back(end);
        start = end;
    }
    ends.push_back(text.size());
    return ends;
}

} // namespace ombrevia::shell
