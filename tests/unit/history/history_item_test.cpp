/*
 * Checks history_item_from_json on single values that nlohmann has already parsed. An object is
 * read by key and an array by position. Each failure uses the same wording as the file reader but
 * carries no position. The file also fixes the defaults for absent fields and the key order that
 * to_json writes.
 */
#include <gtest/gtest.h>

#include "history/history_item.hpp"

#include "support/case_name.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

struct Case {
    const char* input;
    const char* expected; // "ok" or the reason
};

class HistoryItemDecoding : public ::testing::TestWithParam<Case> {};

TEST_P(HistoryItemDecoding, FollowsTheReaderRules) {
    // Parsing happens first, so only the conversion is tested; a failure is compared by its
    // message and a success by the word ok.
    auto item = history_item_from_json(json::parse(GetParam().input));
    EXPECT_EQ(item.ok() ? std::string("ok") : item.error(), GetParam().expected)
        << GetParam().input;
}

// Ranges are exact: the largest u64 timestamp and the largest u32 width pass, one past u32 fails,
// and negatives and fractions get different wordings. An array needs between seven and eleven
// values, and a value that is neither object nor array is named by its type.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryItemDecoding,
    ::testing::Values(
        Case{R"({"id":"a","timestamp":1,"width":2,"height":3})", "ok"},
        Case{R"({"id":"a","timestamp":1,"width":2,"height":3,"seed":42})", "ok"},
        Case{R"({"timestamp":1,"height":3})", "missing field `id`"},
        Case{R"({"id":"a","timestamp":-1,"width":2,"height":3})",
             "invalid value: integer `-1`, expected u64"},
        Case{R"({"id":"a","timestamp":1.5,"width":2,"height":3})",
             "invalid type: floating point `1.5`, expected u64"},
        Case{R"({"id":"a","timestamp":1,"width":4294967296,"height":3})",
             "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"id":"a","timestamp":18446744073709551615,"width":4294967295,"height":0})", "ok"},
        Case{R"({"id":null,"timestamp":1,"width":2,"height":3})",
             "invalid type: null, expected a string"},
        Case{R"(["a"])", "invalid length 1, expected struct HistoryItem with 11 elements"},
        Case{R"(["a","p","n",1,"u",2])",
             "invalid length 6, expected struct HistoryItem with 11 elements"},
        Case{R"(["a","p","n",1,"u",2,3])", "ok"},
        Case{R"(7)", "invalid type: integer `7`, expected struct HistoryItem"},
        Case{R"(null)", "invalid type: null, expected struct HistoryItem"}),
    [](const auto& info) { return test::case_name(info.index, info.param.input); });

// A missing prompt becomes empty and a missing item_type becomes image; to_json then writes all
// eleven keys in field order.
TEST(HistoryItemDecoding, DefaultsAndFieldOrder) {
    auto item =
        history_item_from_json(json::parse(R"({"id":"a","timestamp":1,"width":2,"height":3})"));
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->item_type, "image");
    EXPECT_EQ(item->prompt, "");
    EXPECT_EQ(to_json(*item).dump(),
              R"({"id":"a","prompt":"","negative_prompt":"","timestamp":1,"image_url":"",)"
              R"("width":2,"height":3,"audio_url":"","video_url":"","threed_url":"",)"
              R"("item_type":"image"})");
    // Eleven values fill the last four fields as well, item_type included.
    auto positional =
        history_item_from_json(json::parse(R"(["a","p","n",1,"u",2,3,"au","vu","tu","voice"])"));
    ASSERT_TRUE(positional.ok());
    EXPECT_EQ(positional->item_type, "voice");
    EXPECT_EQ(positional->threed_url, "tu");
}

} // namespace
