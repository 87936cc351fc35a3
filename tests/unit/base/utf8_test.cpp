#include <gtest/gtest.h>

#include "base/utf8.hpp"

using namespace ombrevia;

namespace {

TEST(Utf8, Utf8Validity) {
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

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    EXPECT_EQ(decode_utf8_lossy("a\xe2\x82"
                                "b"),
              U"a\uFFFDb");
    EXPECT_EQ(decode_utf8_lossy("\xf0\x9f\x98"), U"\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), U"\uFFFD\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(decode_utf8_lossy("ä€𝄞"), U"ä€𝄞");
    EXPECT_EQ(encode_utf8(U"ä€𝄞\uFFFD"), "ä€𝄞\xef\xbf\xbd");
}

TEST(Utf8, ValidTextAndTheLengthWithoutACutSequence) {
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

TEST(Utf8, RepairKeepsValidSequencesAndReplacesEachInvalidPartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"%\xff", "%\uFFFD"},
        {"\xe2\x82", "\uFFFD"},                 // cut short: one part
        {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"}, // overlong: each byte its own part
        {"\xf0\x9f\x98\x80\x80", "\U0001F600\uFFFD"},
        {"a\xc3(b", "a\uFFFD(b"}, // a misfit ends the sequence and is read anew
    };
    for (const auto& [bytes, repaired] : cases) {
        EXPECT_EQ(to_valid_utf8(bytes), repaired) << bytes;
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bytes))) << bytes;
        EXPECT_EQ(encode_utf8(decode_utf8_lossy(bytes)), repaired) << bytes;
    }
}

} // namespace
