#include "platform/unicode_text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace ombrevia::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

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

struct SpecialUpper {
    char32_t from;
    const char32_t* to;
};

constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, U"SS"},      {0x0149, U"\u02BCN"}, {0x01F0, U"J\u030C"}, {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"}, {0x1E98, U"W\u030A"}, {0x1E99, U"Y\u030A"}, {0x1E9A, U"A\u02BE"},
    {0xFB00, U"FF"},      {0xFB01, U"FI"},      {0xFB02, U"FL"},      {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},     {0xFB05, U"ST"},      {0xFB06, U"ST"},
};

locale_t utf8_ctype() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return loc;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Scan s = scan(bytes);
        if (!s.valid)
            return false;
        bytes.remove_prefix(s.length);
    }
    return true;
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

std::string to_valid_utf8(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : encode_utf8(decode_utf8_lossy(bytes));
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

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string to_upper(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const locale_t loc = utf8_ctype();
    for (char32_t c : text) {
        const SpecialUpper* special = nullptr;
        for (const auto& s : kSpecialUpper)
            if (s.from == c)
                special = &s;
        if (special) {
            out += special->to;
        } else if (c < 0x80) {
            out.push_back(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        } else if (loc) {
            out.push_back(static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u32string_view trim_white_space(std::u32string_view text) {
    while (!text.empty() && is_unicode_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_unicode_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string> split_on_white_space(std::string_view utf8) {
    std::vector<std::string> pieces;
    std::u32string piece;
    for (char32_t c : decode_utf8_lossy(utf8)) {
        if (is_unicode_white_space(c)) {
            if (!piece.empty())
                pieces.push_back(encode_utf8(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        pieces.push_back(encode_utf8(piece));
    return pieces;
}

} // namespace ombrevia::platform
