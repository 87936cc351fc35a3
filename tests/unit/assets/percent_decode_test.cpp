/*
 * Checks percent_decode. Each well-formed %XX escape becomes its byte, malformed escapes stay as
 * text, and each maximal invalid UTF-8 part of the result becomes one replacement character.
 */
#include "assets/percent_decode.hpp"

#include <gtest/gtest.h>
#include <string>

namespace ombrevia::assets {
namespace {

// The UTF-8 bytes of the replacement character U+FFFD.
#define FFFD "\xEF\xBF\xBD"

struct DecodeCase {
    const char* input;
    const char* expected;
};

TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    // "%E2%82A" gives one replacement, because E2 82 is a cut-short prefix that 'A' ends. "%C0%AF"
    // gives two, because C0 can never begin a valid sequence, so each byte is its own part.
    const DecodeCase cases[] = {
        {"", ""},
        {"/plain/path", "/plain/path"},
        {"%41%62", "Ab"},
        {"%2f%2F", "//"},
        // Not escapes: left as they are.
        {"%", "%"},
        {"a%4", "a%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        // Valid UTF-8, escaped or raw.
        {"%C3%A9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        // One replacement per maximal invalid subpart.
        {"%FF", FFFD},
        {"caf%C3", "caf" FFFD},
        {"%E2%82", FFFD},
        {"%E2%82A", FFFD "A"},
        {"%C0%AF", FFFD FFFD},
        {"%ED%A0%80", FFFD FFFD FFFD},
        {"%F4%90%80%80", FFFD FFFD FFFD FFFD},
        {"%80x", FFFD "x"},
        {"%C3%C3%A9", FFFD "\xC3\xA9"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
    }
}

} // namespace
} // namespace ombrevia::assets
