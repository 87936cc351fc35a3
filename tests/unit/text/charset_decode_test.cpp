/*
 * Tests how a response body's bytes become text. A charset label is looked up in the WHATWG
 * encoding table, and the charset is taken from a Content-Type header. The body is decoded by
 * byte-order mark first, then by label, and otherwise as UTF-8.
 */
#include <gtest/gtest.h>

#include "text/charset_decode.hpp"

using namespace ombrevia;

TEST(CharsetDecode, LabelsFollowTheWhatwgTable) {
    struct Row {
        const char* label;
        const char* encoding; // nullptr: unknown
    };
    // Labels match regardless of case and surrounding whitespace, and several labels share one
    // encoding. Labels outside the table give none, close spellings included.
    const Row rows[] = {
        {"utf-8", "UTF-8"},
        {"UTF8", "UTF-8"},
        {" latin1\t", "windows-1252"},
        {"iso-8859-1", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"shift_jis", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"utf-16", "UTF-16LE"},
        {"iso-2022-kr", "replacement"},
        {"x-user-defined", "x-user-defined"},
        {"utf-7", nullptr},
        {"latin-1", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        const auto encoding = encoding_for_label(row.label);
        if (row.encoding == nullptr)
            EXPECT_FALSE(encoding.has_value()) << row.label;
        else
            EXPECT_EQ(encoding.value_or("(none)"), row.encoding) << row.label;
    }
}

TEST(CharsetDecode, CharsetParameter) {
    struct Row {
        const char* content_type;
        const char* charset; // nullptr: none
    };
    // The parameter name ignores case and spaces around '=', and quotes are removed. A charset
    // inside another parameter's quoted value is skipped, and a name without '=' gives none.
    const Row rows[] = {
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/plain;charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html; Charset = \"windows-1251\" ; q=1", "windows-1251"},
        {"text/plain; format=flowed; charset=koi8-r", "koi8-r"},
        {"text/plain; a=\"x;charset=bad\"; charset=latin2", "latin2"},
        {"text/plain", nullptr},
        {"", nullptr},
        {"text/plain; charset", nullptr},
    };
    for (const auto& row : rows) {
        const auto charset = charset_parameter(row.content_type);
        if (row.charset == nullptr)
            EXPECT_FALSE(charset.has_value()) << row.content_type;
        else
            EXPECT_EQ(charset.value_or("(none)"), row.charset) << row.content_type;
    }
}

TEST(CharsetDecode, BodiesDecodeByLabelAndByteOrderMark) {
    struct Case {
        std::string body;
        const char* content_type;
        const char* text;
    };
    // Bytes that windows-1252 leaves unassigned pass through as code points of the same value. A
    // UTF-16 body of odd length ends in one U+FFFD. The replacement encoding turns a nonempty body
    // into a single U+FFFD and an empty one into nothing. x-user-defined maps high bytes into the
    // private-use range.
    const Case cases[] = {
        {"plain", "", "plain"},
        {"caf\xC3\xA9", "application/json", "café"},
        // iso-8859-1 is windows-1252: 0x80 is the euro sign, not a C1 control.
        {"\x80 caf\xE9", "text/plain; charset=iso-8859-1", "€ café"},
        {"\x93q\x94", "text/plain; charset=latin1", "“q”"},
        {"\x81\x8D\x9D", "text/plain; charset=windows-1252", "\xC2\x81\xC2\x8D\xC2\x9D"},
        {"\xCF\xF0\xE8", "text/plain; charset=windows-1251", "При"},
        // An unknown label falls back to UTF-8; malformed bytes become U+FFFD.
        {"a\xFF"
         "b",
         "text/plain; charset=no-such-thing",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xE2\x82", "text/plain", "a\xEF\xBF\xBD"},
        // A byte-order mark wins over the header and is dropped.
        {std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=windows-1252", "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "text/plain", "hi"},
        {"\xEF\xBB\xBFok", "text/plain; charset=latin1", "ok"},
        {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
        {std::string("h\0i", 3), "text/plain; charset=utf-16", "h\xEF\xBF\xBD"},
        {"\x82\xA0", "text/plain; charset=shift_jis", "あ"},
        {"anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"", "text/plain; charset=iso-2022-kr", ""},
        {"a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
    };
    // The content type is printed on failure, since many of the bodies are not printable.
    for (const auto& c : cases)
        EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
}

TEST(CharsetDecode, EveryEncodingOfTheTableDecodesAscii) {
    // Every listed encoding, single-byte and multi-byte alike, must leave plain ASCII text
    // unchanged.
    for (const char* label :
         {"ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",   "iso-8859-5",
          "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i", "iso-8859-10",
          "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",  "koi8-r",
          "koi8-u",       "macintosh",    "windows-874",    "windows-1250", "windows-1251",
          "windows-1252", "windows-1253", "windows-1254",   "windows-1255", "windows-1256",
          "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",          "gb18030",
          "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",    "euc-kr"}) {
        const std::string content_type = std::string("text/plain; charset=") + label;
        EXPECT_EQ(decode_body_text("Bad Request {\"x\": 1}", content_type),
                  "Bad Request {\"x\": 1}")
            << label;
    }
}
