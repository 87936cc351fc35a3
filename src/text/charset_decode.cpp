/*
 * Turns HTTP body bytes into UTF-8 text. decode_body_text picks the encoding from a byte-order
 * mark, else from the Content-Type charset parameter mapped through the label table, else uses
 * UTF-8. decode_with_encoding then hands the bytes to an ICU converter chosen from a second table,
 * keyed by the WHATWG name the first table yields. Two encodings bypass ICU: replacement, which
 * gives one U+FFFD for any non-empty body, and x-user-defined, which is mapped byte by byte. A
 * name that no step can resolve falls back to UTF-8, so no function here reports an error.
 */
#include "text/charset_decode.hpp"

#include <array>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

namespace ombrevia {

namespace {

// One row of the label table: a lower-case label, matched whole against the trimmed and lowered
// input, and the WHATWG encoding name it maps to.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// ICU's converter for each WHATWG encoding it can serve; GBK decodes as gb18030, Big5 as
// Big5-HKSCS and EUC-KR as windows-949, as the Encoding Standard's decoders do.
struct IcuName {
    std::string_view encoding;
    const char* converter;
};
// Searched linearly, and case-sensitively, by the WHATWG name from kLabels. replacement and
// x-user-defined have no row because decode_with_encoding handles them before this lookup; any
// other name without a row decodes as UTF-8.
constexpr IcuName kIcuNames[] = {
    {"UTF-8", "UTF-8"},
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GB18030"},
    {"gb18030", "GB18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
};

// Only tab, line feed, form feed, carriage return and space count; other control bytes and
// non-ASCII spaces are kept.
bool is_ascii_white_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Works on a view, so the result points into the caller's text and nothing is copied; input made
// only of white space gives an empty view.
std::string_view trim_ascii_white_space(std::string_view s) {
    while (!s.empty() && is_ascii_white_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_ascii_white_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only A to Z, byte by byte. Any non-ASCII byte passes unchanged and so cannot match a table
// row, since every row is ASCII.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every malformed or unmapped sequence becomes one U+FFFD, also in the single-byte
// converters whose own substitute would be U+001A.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*,
                                      int32_t, UConverterCallbackReason reason, UErrorCode* err) {
    // ICU also calls this on reset, close and clone, whose reasons rank above UCNV_IRREGULAR, and
    // those calls are left alone. For unassigned, illegal and irregular input the error is cleared
    // so conversion goes on, and one U+FFFD is written in place of the whole offending sequence.
    if (reason > UCNV_IRREGULAR)
        return;
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

std::string decode_with_icu(std::string_view body, const char* converter_name) {
    UErrorCode status = U_ZERO_ERROR;
    // Held by unique_ptr, so ucnv_close runs on every return path, including the early fallback
    // below.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converter_name, &status),
                                                                 &ucnv_close);
    // A converter name ICU cannot open makes the body decode as UTF-8 instead.
    if (U_FAILURE(status))
        return decode_with_icu(body, "UTF-8");
    // Installed before any conversion, so every malformed sequence goes through the callback above
    // and not through the converter's own substitute.
    ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr,
                        nullptr, &status);

    icu::UnicodeString text;
    std::array<UChar, 16384> buffer{};
    const char* source = body.data();
    const char* const source_end = body.data() + body.size();
    // Each call fills at most one 16384-unit buffer and reports U_BUFFER_OVERFLOW_ERROR while
    // input remains. source and target advance in place, so each round appends what was written
    // and resumes where the last stopped. flush is true on every call because the whole body is
    // present, so a sequence cut off at the end is treated as malformed, not held back. Any status
    // other than overflow ends the loop.
    for (;;) {
        UChar* target = buffer.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end,
                       nullptr, true, &status);
        text.append(buffer.data(), static_cast<int32_t>(target - buffer.data()));
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
    }
    // The UTF-16 gathered in text is converted to UTF-8 once, at the end.
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ASCII bytes stay as they are, and each byte from 0x80 up moves into the private-use range: 0x80
// becomes U+F780, and 0xFF becomes U+F7FF (0xF780 plus 0x7F). No byte is malformed here, so no
// U+FFFD appears.
std::string decode_user_defined(std::string_view body) {
    icu::UnicodeString text;
    for (const char c : body) {
        const auto b = static_cast<unsigned char>(c);
        text.append(static_cast<UChar>(b < 0x80 ? b : 0xF780 + b - 0x80));
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// The label is trimmed and its ASCII letters lowered first, so " Latin1 " finds the latin1 row and
// yields windows-1252. The scan compares whole rows exactly, and an unlisted label gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    const std::string key = ascii_lower(trim_ascii_white_space(label));
    for (const auto& row : kLabels)
        if (row.label == key)
            return row.encoding;
    return std::nullopt;
}

// Walks the parameters that follow each ';' and returns the first one whose trimmed, lowered name
// is charset; the media type before the first ';' is never read. Example: text/html;
// Charset="latin1" yields latin1.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    const std::string_view ct = content_type;
    constexpr auto npos = std::string_view::npos;
    std::size_t i = ct.find(';');
    while (i != npos) {
        ++i;
        std::size_t name_end = i;
        // The name runs to '=' or to the next ';'. A name reaching the end with no '=' ends the
        // search. A name cut off by ';' has no value, so it is skipped by resuming at that ';'.
        while (name_end < ct.size() && ct[name_end] != '=' && ct[name_end] != ';')
            ++name_end;
        if (name_end >= ct.size())
            break;
        if (ct[name_end] == ';') {
            i = name_end;
            continue;
        }
        const std::string name = ascii_lower(trim_ascii_white_space(ct.substr(i, name_end - i)));
        std::size_t v = name_end + 1;
        while (v < ct.size() && is_ascii_white_space(ct[v]))
            ++v;
        std::string value;
        // A quoted value runs to the closing quote or to the end of the text, and a backslash
        // makes the next byte literal. Anything between the closing quote and the next ';' is
        // ignored.
        if (v < ct.size() && ct[v] == '"') {
            for (++v; v < ct.size() && ct[v] != '"'; ++v) {
                if (ct[v] == '\\' && v + 1 < ct.size())
                    ++v;
                value.push_back(ct[v]);
            }
            v = ct.find(';', v);
        } else {
            // An unquoted value runs to the next ';' or to the end, and is trimmed. With no ';'
            // left, end is npos: substr then takes the rest, and v becomes npos, which ends the
            // outer loop after this parameter.
            const std::size_t end = ct.find(';', v);
            value = std::string(trim_ascii_white_space(ct.substr(v, end - v)));
            v = end;
        }
        // The first charset parameter wins even when its value is empty or unknown; later ones are
        // never read.
        if (name == "charset")
            return value;
        i = v;
    }
    return std::nullopt;
}

std::string decode_with_encoding(std::string_view body, std::string_view encoding) {
    // Expects the WHATWG name exactly as encoding_for_label returns it. replacement turns any
    // non-empty body into one U+FFFD, the UTF-8 bytes EF BF BD, and leaves an empty body empty.
    if (encoding == "replacement")
        return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "x-user-defined")
        return decode_user_defined(body);
    // Any other name goes to its ICU converter, and a name with no row decodes as UTF-8.
    for (const auto& row : kIcuNames)
        if (row.encoding == encoding)
            return decode_with_icu(body, row.converter);
    return decode_with_icu(body, "UTF-8");
}

// A byte-order mark decides the encoding and is stripped, overriding any charset; the UTF-8 mark
// is checked first. Without a mark, a label known to encoding_for_label picks the encoding, and a
// missing or unknown label leaves UTF-8. Example: the body FF FE 41 00 with charset=latin1 decodes
// the bytes 41 00 as UTF-16LE, giving A.
std::string decode_body_text(std::string_view body, std::string_view content_type) {
    if (body.starts_with("\xEF\xBB\xBF"))
        return decode_with_encoding(body.substr(3), "UTF-8");
    if (body.starts_with("\xFE\xFF"))
        return decode_with_encoding(body.substr(2), "UTF-16BE");
    if (body.starts_with("\xFF\xFE"))
        return decode_with_encoding(body.substr(2), "UTF-16LE");
    std::string_view encoding = "UTF-8";
    if (const auto label = charset_parameter(content_type))
        if (const auto known = encoding_for_label(*label))
            encoding = *known;
    return decode_with_encoding(body, encoding);
}

} // namespace ombrevia
