/*
 * Checks the history file's text form in both directions. history_file_text must print a list of
 * items exactly as the stored fixtures do, and exactly as nlohmann's ordered_json printer does
 * with two-space indent. parse_history_file must read that form back, accept other layouts, and
 * reject each malformed input with one exact message that ends in a line and column. Columns count
 * from 1 and name the last character read, so an empty input reports column 0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "history/history_file_reader.hpp"
#include "history/history_file_writer.hpp"

#include "support/case_name.hpp"

using namespace ombrevia;

namespace {

// Reads in binary mode so the fixture's line endings reach the byte-for-byte comparison unchanged.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(OMB_SOURCE_DIR) + "/tests/fixtures/history/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first prompt holds quotes, a backslash, a newline, a tab, a 0x01 byte and multi-byte UTF-8,
// so the printer must escape some characters and pass others through. The second item sets the
// largest u64 timestamp and the largest u32 height with width 0, and leaves its other strings at
// their defaults.
std::vector<HistoryItem> fixture_items() {
    HistoryItem image;
    image.id = "prompt-1";
    image.prompt = "a cat on a \"red\" mat, 日本語 ✓ / back\\slash\nline two\ttab \x01 end";
    image.negative_prompt = "blurry";
    image.timestamp = 1733000000000;
    image.image_url = "data:image/png;base64,iVBORw0KGgo=";
    image.width = 1024;
    image.height = 768;
    HistoryItem voice;
    voice.id = "voice-2";
    voice.timestamp = 18446744073709551615ull;
    voice.width = 0;
    voice.height = 4294967295u;
    voice.audio_url = "data:audio/wav;base64,UklGRg==";
    voice.item_type = "voice";
    return {image, voice};
}

TEST(HistoryFile, PrettyFormMatchesTheFixtureByteForByte) {
    EXPECT_EQ(history_file_text(fixture_items()), fixture("two_entries.json"));
    EXPECT_EQ(history_file_text({}), fixture("empty.json"));
    // An empty list prints as just the two brackets, with no newline.
    EXPECT_EQ(history_file_text({}), "[]");
}

TEST(HistoryFile, PrettyFormIsThatOfAStandardJsonPrinter) {
    auto items = fixture_items();
    // The NUL is appended as a char because inside the literal it would end the string early.
    items[1].prompt = std::string("quote\" del\x7f nul") + '\0' + " \x1f é \xF0\x9F\x98\x80";
    items[1].negative_prompt = std::string(1000, 'A') + "\"" + std::string(13, 'B'); // long runs
    auto array = nlohmann::ordered_json::array();
    for (const auto& item : items)
        array.push_back(to_json(item));
    // ordered_json keeps to_json's keys in insertion order, so this also fixes field order; a
    // plain json object would sort them.
    EXPECT_EQ(history_file_text(items), array.dump(2));
    // The printed text must read back to equal items, NUL and long runs included.
    auto back = parse_history_file(history_file_text(items));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, items);
}

TEST(HistoryFile, ReadsTheFixtureAndOtherLayouts) {
    auto items = parse_history_file(fixture("two_entries.json"));
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(*items, fixture_items());

    // Compact, keys in another order, escapes, unknown keys with nested values, defaults.
    auto other = parse_history_file(
        " \r\n\t[{\"height\":2,\"seed\":{\"a\":[1,-2.5e3,{\"b\":null}],\"c\":\"x\"},\"width\":1,"
        "\"timestamp\":3,\"id\":\"\\u00e9\\ud83d\\ude00\\/\\n\"},"
        "[\"p\",\"x\",\"y\",9,\"i\",4,5,\"a\",\"v\",\"t\",\"video\"],"
        "[\"q\",\"\",\"\",1,\"\",2,3]] \n");
    ASSERT_TRUE(other.ok()) << other.error();
    // Arrays are read by position in to_json's field order. Eleven values fill every field, while
    // seven stop after height and leave the rest at their defaults.
    ASSERT_EQ(other->size(), 3u);
    EXPECT_EQ((*other)[0].id, "é\xF0\x9F\x98\x80/\n");
    EXPECT_EQ((*other)[0].item_type, "image");
    EXPECT_EQ((*other)[0].height, 2u);
    EXPECT_EQ((*other)[1].item_type, "video");
    EXPECT_EQ((*other)[1].threed_url, "t");
    EXPECT_EQ((*other)[2].item_type, "image");
}

// One malformed input and the full error text it must produce.
struct Case {
    std::string text;
    const char* error;
};

class HistoryFileFaults : public ::testing::TestWithParam<Case> {};

// Each input must fail, and the message must match in full, position included.
TEST_P(HistoryFileFaults, GiveTheReasonAndThePosition) {
    auto items = parse_history_file(GetParam().text);
    ASSERT_FALSE(items.ok()) << GetParam().text;
    EXPECT_EQ(items.error(), GetParam().error) << GetParam().text;
}

// Thirty-six characters that complete a valid object after its id, so each case varies only what
// comes before.
const std::string kRest = R"(,"timestamp":1,"width":2,"height":3})";

// In the first duplicate case, the second "id" key spans columns 12 to 15, so 15 is reported. A
// missing width is noticed at the closing brace, column 36. The recursion case stops at its 127th
// opening bracket: 18 leading characters plus 127 gives column 145. A twelve-value array fails as
// trailing characters at the comma after its eleventh value, column 38. A leading byte-order mark
// is not skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryFileFaults,
    ::testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Case{"[][]", "trailing characters at line 1 column 3"},
        Case{"[]\n[]", "trailing characters at line 2 column 1"},
        Case{"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        Case{"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        Case{"\"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
        Case{"[", "EOF while parsing a list at line 1 column 1"},
        Case{"[{\"id\":\"a\"", "EOF while parsing an object at line 1 column 10"},
        Case{"[{\"id\":\"a", "EOF while parsing a string at line 1 column 9"},
        Case{"[{\"id\":\"a\",\"id\":\"b\"" + kRest + "]",
             "duplicate field `id` at line 1 column 15"},
        Case{"[{\"id\":\"a\"" + kRest + ",{\"id\":\"b\",\"width\":1,\"width\":1}]",
             "duplicate field `width` at line 1 column 74"},
        Case{"[{\"id\":\"a\",\"timestamp\":1,\"height\":3}]",
             "missing field `width` at line 1 column 36"},
        Case{"[{}]", "missing field `id` at line 1 column 3"},
        Case{"[\n  {\n    \"id\": 5" + kRest + "]",
             "invalid type: integer `5`, expected a string at line 3 column 11"},
        Case{"[{\"id\":null" + kRest + "]",
             "invalid type: null, expected a string at line 1 column 11"},
        Case{"[{\"id\":\"a\",\"prompt\":[]" + kRest + "]",
             "invalid type: sequence, expected a string at line 1 column 21"},
        Case{"[{\"id\":\"a\",\"timestamp\":-1,\"width\":2,\"height\":3}]",
             "invalid value: integer `-1`, expected u64 at line 1 column 25"},
        Case{"[{\"id\":\"a\",\"timestamp\":1.5,\"width\":2,\"height\":3}]",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
        Case{"[{\"id\":\"a\",\"timestamp\":1,\"width\":4294967296,\"height\":3}]",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
        Case{"[\"x\"]",
             "invalid type: string \"x\", expected struct HistoryItem at line 1 column 4"},
        Case{"[[\"a\",\"p\",\"n\",1,\"u\",2]]",
             "invalid length 6, expected struct HistoryItem with 11 elements at line 1 column 22"},
        Case{"[[\"a\",\"\",\"\",1,\"\",2,3,\"\",\"\",\"\",\"image\",\"extra\"]]",
             "trailing characters at line 1 column 38"},
        Case{"[{\"id\":\"a\"" + kRest + ",]", "trailing comma at line 1 column 48"},
        Case{"[{\"id\":\"a\",}]", "trailing comma at line 1 column 12"},
        Case{"[{\"id\":\"a\" \"x\"}]", "expected `,` or `}` at line 1 column 12"},
        Case{"[{\"id\" \"a\"}]", "expected `:` at line 1 column 8"},
        Case{"[{1:2}]", "key must be a string at line 1 column 3"},
        Case{"[{\"id\":\"a\\q\"}]", "invalid escape at line 1 column 11"},
        Case{"[{\"id\":\"\\ud83d\"}]", "lone leading surrogate in hex escape at line 1 column 14"},
        Case{"[{\"id\":\"\\ude00\"}]", "invalid unicode code point at line 1 column 14"},
        Case{
            "[{\"id\":\"a\tb\"}]",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        Case{"[{\"id\":tru}]", "expected ident at line 1 column 11"},
        Case{"[{\"id\":01}]", "invalid number at line 1 column 9"},
        Case{"[{\"seed\":1e999" + kRest + "]", "number out of range at line 1 column 14"},
        Case{"[{\"id\":\"a\",\"seed\":" + std::string(200, '[') + std::string(200, ']') + kRest +
                 "]",
             "recursion limit exceeded at line 1 column 145"}),
    [](const auto& info) { return test::case_name(info.index, info.param.error); });

} // namespace
