/*
 * Checks the exact error texts that CommandArgs and history_item_arg give when an argument is
 * missing or has the wrong shape, and that good values come through as given. A table of cases
 * drives one parameterised test through error_of, which decodes every row under the command
 * download_model and picks the reader from a kind string. Standalone tests cover a bytes payload,
 * escaping inside a quoted reason, and unchanged values. A missing key reads "command X missing
 * required key K". A wrong type or value reads "invalid args `K` for command `X`: " followed by
 * the reason.
 */
#include <gtest/gtest.h>

#include "commands/command_args.hpp"
#include "commands/history_item_arg.hpp"

#include "support/case_name.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

// Returns "ok" when the chosen reader accepts the key and its error text otherwise, so one string
// comparison covers both outcomes. The kinds "text", "opt", "i32" and "any" select the matching
// CommandArgs reader.
std::string error_of(const Payload& payload, const char* command, const char* kind,
                     const char* key) {
    CommandArgs args(command, payload);
    std::string k = kind;
    if (k == "text")
        return args.text(key).ok() ? "ok" : args.text(key).error();
    if (k == "opt")
        return args.optional_text(key).ok() ? "ok" : args.optional_text(key).error();
    if (k == "i32")
        return args.i32(key).ok() ? "ok" : args.i32(key).error();
    if (k == "any")
        return args.any(key).ok() ? "ok" : args.any(key).error();
    // Any kind not matched above, such as "item" in the table, falls through to reading the key as
    // a history item.
    const auto item = history_item_arg(args, key);
    return item.ok() ? "ok" : item.error();
}

// One table row: the payload as JSON text, the reader kind passed to error_of, the key to read,
// and the expected "ok" or full error text.
struct Case {
    const char* payload;
    const char* kind;
    const char* key;
    const char* expected;
};

class ArgumentErrors : public ::testing::TestWithParam<Case> {};

// Every row is decoded under download_model, which is why all expected texts name that command
// even for keys like url or item. The payload is printed on failure to identify the row.
TEST_P(ArgumentErrors, MatchTheBridgeTexts) {
    const Case& c = GetParam();
    EXPECT_EQ(error_of(json::parse(c.payload), "download_model", c.kind, c.key), c.expected)
        << c.payload;
}

const std::string kPrefix = "invalid args `modelId` for command `download_model`: ";

// The i32 rows pin the range edges: 2147483647 and -2147483648 pass, while one beyond either end
// gives "invalid value". A number written with a fraction or exponent, or one beyond the unsigned
// 64-bit range, gives "invalid type: floating point" with a trailing .0. A non-object payload such
// as [1, 2] reports the key missing, and lookup is case-sensitive. For optional_text, null, an
// absent key and a non-object payload all pass. A history item array of eleven fields passes, and
// twelve are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        Case{R"({"modelId": 2147483647})", "i32", "modelId", "ok"},
        Case{R"({"modelId": -2147483648})", "i32", "modelId", "ok"},
        Case{R"({"modelId": 2147483648})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid value: integer "
             "`2147483648`, expected i32"},
        Case{R"({"modelId": -2147483649})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid value: integer "
             "`-2147483649`, expected i32"},
        Case{R"({"modelId": 2001.0})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid type: floating "
             "point `2001.0`, expected i32"},
        Case{R"({"modelId": 18446744073709552000})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid type: floating "
             "point `18446744073709552000.0`, expected i32"},
        Case{R"({"modelId": 5e0})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid type: floating "
             "point `5.0`, expected i32"},
        Case{R"({"modelId": "2001"})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid type: string "
             "\"2001\", expected i32"},
        Case{R"({"modelId": true})", "i32", "modelId",
             "invalid args `modelId` for command `download_model`: invalid type: boolean "
             "`true`, expected i32"},
        Case{R"({})", "i32", "modelId", "command download_model missing required key modelId"},
        Case{R"([1, 2])", "i32", "modelId", "command download_model missing required key modelId"},
        Case{R"({"url": null})", "text", "url",
             "invalid args `url` for command `download_model`: invalid type: null, expected a "
             "string"},
        Case{R"({"url": [1]})", "text", "url",
             "invalid args `url` for command `download_model`: invalid type: sequence, "
             "expected a string"},
        Case{R"({"url": {"a": 1}})", "text", "url",
             "invalid args `url` for command `download_model`: invalid type: map, expected a "
             "string"},
        Case{R"({"Url": "x"})", "text", "url", "command download_model missing required key url"},
        Case{R"({"subFolder": null})", "opt", "subFolder", "ok"},
        Case{R"({})", "opt", "subFolder", "ok"}, Case{R"("text")", "opt", "subFolder", "ok"},
        Case{R"({"subFolder": 5})", "opt", "subFolder",
             "invalid args `subFolder` for command `download_model`: invalid type: integer "
             "`5`, expected a string"},
        Case{R"({"prompt": null})", "any", "prompt", "ok"},
        Case{R"({})", "any", "prompt", "command download_model missing required key prompt"},
        Case{R"({"item": "x"})", "item", "item",
             "invalid args `item` for command `download_model`: invalid type: string \"x\", "
             "expected struct HistoryItem"},
        Case{R"({"item": {"id": "a", "timestamp": 1, "height": 2}})", "item", "item",
             "invalid args `item` for command `download_model`: missing field `width`"},
        Case{R"({"item": ["a", "", "", 1, "", 2, 3, "", "", "", "music"]})", "item", "item", "ok"},
        Case{R"({"item": ["a", "", "", 1, "", 2, 3, "", "", "", "music", 1]})", "item", "item",
             "invalid args `item` for command `download_model`: invalid length 12, expected "
             "fewer elements in array"}),
    [](const auto& info) {
        // Each generated test name combines the row index with the payload text and reader kind,
        // passed through test::case_name.
        return test::case_name(info.index, std::string(info.param.payload) + " " + info.param.kind);
    });

// A byte-vector payload holds no keys, so the reader says the call used a bytes payload instead of
// reporting the key as missing.
TEST(ArgumentErrors, BytesPayloadNamesTheKey) {
    Payload bytes = std::vector<std::uint8_t>{1, 2, 3};
    CommandArgs args("send_prompt", bytes);
    EXPECT_EQ(args.any("prompt").error(), "command send_prompt expected a value for key prompt "
                                          "but the IPC call used a bytes payload");
}

// The decoded value holds a quote and a real newline. The reason prints it in double quotes with
// both escaped, as backslash-quote and backslash-n, so the error stays on one line.
TEST(ArgumentErrors, StringEscapesInTheReason) {
    Payload p = json::parse(R"({"modelId": "a\"b\nc"})");
    EXPECT_EQ(CommandArgs("download_model", p).i32("modelId").error(),
              "invalid args `modelId` for command `download_model`: invalid type: string "
              "\"a\\\"b\\nc\", expected i32");
}

// The double space inside args is kept, the negative id reads as -7, and any returns the nested
// object equal to the parsed one. optional_text's result dereferences to an optional, hence
// ->value().
TEST(ArgumentValues, ComeThroughUnchanged) {
    Payload p = json::parse(R"({"args": "--cpu  --x", "modelId": -7, "prompt": {"1": {}}})");
    CommandArgs args("start_comfyui", p);
    EXPECT_EQ(args.optional_text("args")->value(), "--cpu  --x");
    EXPECT_EQ(*args.i32("modelId"), -7);
    EXPECT_EQ(*args.any("prompt"), json::parse(R"({"1": {}})"));
}

} // namespace
