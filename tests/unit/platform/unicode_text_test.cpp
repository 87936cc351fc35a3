#include <gtest/gtest.h>

#include "platform/unicode_text.hpp"

using namespace ombrevia::platform;

namespace {

TEST(UnicodeText, Utf8Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"日本語 ä € 𝄞", true},
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xff", false},
        {"abc\xe2\x82", false}, // cut short
        {"\x89PNG\r\n\x1a\n", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(UnicodeText, LossyDecodingReplacesEachMaximalInvalidPart) {
    EXPECT_EQ(decode_utf8_lossy("a\xe2\x82"
                                "b"),
              U"a\uFFFDb");
    EXPECT_EQ(decode_utf8_lossy("\xf0\x9f\x98"), U"\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), U"\uFFFD\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("ä€𝄞"), U"ä€𝄞");
    EXPECT_EQ(encode_utf8(U"ä€𝄞\uFFFD"), "ä€𝄞\xef\xbf\xbd");
}

TEST(UnicodeText, ValidTextAndTheLengthWithoutACutSequence) {
    EXPECT_EQ(to_valid_utf8("ok ä"), "ok ä");
    EXPECT_EQ(to_valid_utf8("a\xff\xe2\x82"
                            "b"),
              "a\uFFFD\uFFFDb");
    // Only a sequence that more bytes could still complete is left out.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"ab\xc3", 2},
        {"ab\xe2\x82", 2},
        {"ab\xf0\x9f\x98", 2},
        {"ab\xe2\x82\xac", 5}, // whole
        {"ab\xff", 3},         // never valid: nothing to wait for
        {"ab\xc0", 3},         // an overlong lead
        {"ab\xe0\x80", 4},     // cannot continue that way
        {"ab\xed\xa0", 4},     // a surrogate
        {"\xf0\x9f\x98\x80\xc3", 4},
    };
    for (const auto& [bytes, length] : cases)
        EXPECT_EQ(utf8_uncut_length(bytes), length) << bytes;
}

TEST(UnicodeText, UpperCasingAndWhiteSpace) {
    EXPECT_EQ(to_upper(U"nvidia ıß ŉ ﬁ ǆ é"), U"NVIDIA ISS \u02BCN FI Ǆ É");
    EXPECT_EQ(to_upper(U"Straße"), U"STRASSE");
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                       U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'\u180e', U'_'})
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space(U"\u3000 x y \r\n"), U"x y");
    EXPECT_EQ(split_on_white_space("a\u2003b  c\u200bd"),
              (std::vector<std::string>{"a", "b", "c\u200bd"}));
}

} // namespace
