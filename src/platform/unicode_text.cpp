/*
 * Classifies Unicode white space with a fixed range test, upper-cases UTF-32 text through a table
 * of multi-character forms, an ASCII shortcut and the C.UTF-8 locale's towupper_l, and splits
 * UTF-8 text on white space after a lossy decode.
 */
#include "platform/unicode_text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "base/utf8.hpp"

namespace ombrevia::platform {

namespace {

struct SpecialUpper {
    char32_t from;
    const char32_t* to;
};

// Characters whose upper-case form is several characters, each mapped to that whole string;
// to_upper looks here before any other mapping.
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, U"SS"},      {0x0149, U"\u02BCN"}, {0x01F0, U"J\u030C"}, {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"}, {0x1E98, U"W\u030A"}, {0x1E99, U"Y\u030A"}, {0x1E9A, U"A\u02BE"},
    {0xFB00, U"FF"},      {0xFB01, U"FI"},      {0xFB02, U"FL"},      {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},     {0xFB05, U"ST"},      {0xFB06, U"ST"},
};

locale_t utf8_ctype() {
    // Made once and kept; newlocale gives a null locale when C.UTF-8 cannot be loaded, and
    // to_upper then leaves non-ASCII characters outside the table unchanged.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return loc;
}

} // namespace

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
            // ASCII needs no locale: 'a' minus 0x20 is 'A'.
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
    // The decode is lossy, so the split has no error path.
    for (char32_t c : decode_utf8_lossy(utf8)) {
        if (is_unicode_white_space(c)) {
            if (!piece.empty())
                pieces.push_back(encode_utf8(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last run has no white space after it, so it is added here.
    if (!piece.empty())
        pieces.push_back(encode_utf8(piece));
    return pieces;
}

} // namespace ombrevia::platform
