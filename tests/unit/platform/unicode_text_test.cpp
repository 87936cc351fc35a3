/*
 * Checks full Unicode upper-casing, where one letter may become several, and the white-space set
 * that trimming and splitting use.
 */
#include <gtest/gtest.h>

#include "platform/unicode_text.hpp"

using namespace ombrevia::platform;

namespace {

TEST(UnicodeText, UpperCasingAndWhiteSpace) {
    EXPECT_EQ(to_upper(U"nvidia ıß ŉ ﬁ ǆ é"), U"NVIDIA ISS \u02BCN FI Ǆ É");
    EXPECT_EQ(to_upper(U"Straße"), U"STRASSE");
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                       U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    // Zero-width space, byte order mark and the Mongolian vowel separator are not white space, so
    // splitting keeps c and d together in one word.
    for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'\u180e', U'_'})
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space(U"\u3000 x y \r\n"), U"x y");
    EXPECT_EQ(split_on_white_space("a\u2003b  c\u200bd"),
              (std::vector<std::string>{"a", "b", "c\u200bd"}));
}

} // namespace
