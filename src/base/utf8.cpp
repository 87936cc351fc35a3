#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace ombrevia {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

struct Scan {
    std::size_t length; // bytes taken: the sequence, or the invalid part that one U+FFFD replaces
    bool valid;
    char32_t code_point;
};

// Follows the table of well-formed sequences: an invalid part ends at the first byte that could
// not continue a valid sequence, so each maximal invalid subsequence is replaced once.
Scan scan(std::string_view s) {
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 < 0x80)
        return {1, true, c0};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3;
        lo = c0 == 0xE0 ? 0xA0 : 0x80;
        hi = c0 == 0xED ? 0x9F : 0xBF;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4;
        lo = c0 == 0xF0 ? 0x90 : 0x80;
        hi = c0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false, 0};
    }
    char32_t cp = c0 & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        const auto c = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF))
            return {i, false, 0};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {len, true, cp};
}

// How many bytes from the start are ASCII, eight at a time: the texts checked are mostly media
// in Base64, hundreds of megabytes of it.
std::size_t ascii_prefix(std::string_view bytes) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        bytes.remove_prefix(ascii_prefix(bytes));
        if (bytes.empty())
            break;
        const Scan s = scan(bytes);
        if (!s.valid)
            return false;
        bytes.remove_prefix(s.length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan s = scan(bytes);
        if (s.valid)
            out.append(bytes.substr(0, s.length));
        else
            out.append(kReplacementBytes);
        bytes.remove_prefix(s.length);
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan s = scan(bytes);
        out.push_back(s.valid ? s.code_point : kReplacement);
        bytes.remove_prefix(s.length);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::size_t utf8_uncut_length(std::string_view bytes) {
    // A sequence is at most four bytes long, so only the last three can begin one cut short.
    for (std::size_t tail = 1; tail <= 3 && tail <= bytes.size(); ++tail) {
        const std::size_t start = bytes.size() - tail;
        const auto c = static_cast<unsigned char>(bytes[start]);
        if (c < 0xC2 || c > 0xF4)
            continue; // no sequence of more than one byte begins here
        const Scan s = scan(bytes.substr(start));
        // Invalid only for lack of bytes: every byte there could still continue it.
        return !s.valid && s.length == tail ? start : bytes.size();
    }
    return bytes.size();
}

} // namespace ombrevia
