/*
 * Checks decode_payload and restore_long_strings. decode_payload parses "json" text, decodes
 * "bytes" from Base64 (empty text gives no bytes) and refuses other kinds, passing the decoder's
 * message along. restore_long_strings writes name-value pairs into a JSON object payload and
 * overwrites existing names. It returns false when pairs would have to go into an array or bytes.
 */
#include <gtest/gtest.h>

#include "bridge/payload_decoding.hpp"

using namespace ombrevia;
using namespace ombrevia::shell;
using nlohmann::json;

namespace {

TEST(PayloadDecoding, JsonTextOrBase64BytesAndNothingElse) {
    auto value = decode_payload("json", R"({"a":[1,"b"]})");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(std::get<json>(*value), json::parse(R"({"a":[1,"b"]})"));

    // "AP9h" decodes to the three bytes 0, 255 and 'a'.
    auto bytes = decode_payload("bytes", "AP9h");
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*bytes),
              (std::vector<std::uint8_t>{0, 255, 'a'}));
    auto none = decode_payload("bytes", "");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(*none).empty());

    struct Case {
        const char* kind;
        const char* text;
        const char* error;
    };
    // "AP9" has three characters, so it fails on padding. "A*==" fails on '*' (42) at offset 1.
    const Case refused[] = {
        {"json", "{\"a\":", "the invocation's payload is not JSON"},
        {"bytes", "AP9", "the invocation's bytes are not Base64: Invalid padding"},
        {"bytes", "A*==", "the invocation's bytes are not Base64: Invalid symbol 42, offset 1."},
        {"text", "x", "unknown payload kind: text"},
    };
    for (const auto& c : refused) {
        auto payload = decode_payload(c.kind, c.text);
        ASSERT_FALSE(payload.ok()) << c.text;
        EXPECT_EQ(payload.error(), c.error) << c.text;
    }
}

TEST(PayloadDecoding, LongStringsGoBackIntoTheirObject) {
    Payload object = json::parse(R"({"name":"x"})");
    EXPECT_TRUE(restore_long_strings(object, {{"body", "long"}, {"name", "y"}}));
    // "name" is overwritten and "body" is added.
    EXPECT_EQ(std::get<json>(object), json::parse(R"({"name":"y","body":"long"})"));

    Payload list = json::parse("[1]");
    // An empty set of pairs succeeds even on an array; only a pair to place makes it fail.
    EXPECT_TRUE(restore_long_strings(list, {}));
    EXPECT_FALSE(restore_long_strings(list, {{"body", "long"}}));
    Payload bytes = std::vector<std::uint8_t>{1};
    EXPECT_FALSE(restore_long_strings(bytes, {{"body", "long"}}));
}

} // namespace
