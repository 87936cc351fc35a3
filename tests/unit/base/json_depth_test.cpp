/*
 * Checks nests_deeper_than, which counts containers inside one another: a scalar counts 0 and an
 * empty array counts 1. Also checks that CommandArgs refuses an argument nested deeper than
 * kJsonDepthLimit with a "recursion limit exceeded" error.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_depth.hpp"
#include "commands/command_args.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

// For example, nested(2, false) gives "[[1]]" and nested(2, true) gives {"a":{"a":1}}.
std::string nested(std::size_t levels, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? '}' : ']';
    return text;
}

TEST(JsonDepth, CountsContainersInsideOneAnother) {
    EXPECT_FALSE(nests_deeper_than(json(5), 0));
    EXPECT_TRUE(nests_deeper_than(json::array(), 0));
    EXPECT_FALSE(nests_deeper_than(json::array(), 1));
    // Wide is not deep: many siblings, one level each.
    EXPECT_FALSE(nests_deeper_than(json::parse("[[1],[2],{\"a\":[3]}]"), 3));
    // The deepest path runs through the outer array, the object and its array, which makes 3.
    EXPECT_TRUE(nests_deeper_than(json::parse("[[1],[2],{\"a\":[3]}]"), 2));
    for (bool objects : {false, true}) {
        EXPECT_FALSE(nests_deeper_than(json::parse(nested(128, objects)), 128));
        EXPECT_TRUE(nests_deeper_than(json::parse(nested(129, objects)), 128));
    }
}

// Copying this value alone would overflow a thread's stack; measuring it must not.
TEST(JsonDepth, AHugeDepthIsMeasuredAndRefusedAsAnArgument) {
    // One million nested arrays under "prompt"; the payload is parsed and then only measured.
    const Payload payload = json::parse("{\"prompt\":" + nested(1'000'000, false) + "}");
    EXPECT_TRUE(nests_deeper_than(std::get<json>(payload), kJsonDepthLimit));
    const CommandArgs args("send_prompt", payload);
    auto prompt = args.any("prompt");
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error(),
              "invalid args `prompt` for command `send_prompt`: recursion limit exceeded");
    // An argument nested one level short of the limit is accepted.
    const Payload fits = json::parse("{\"prompt\":" + nested(kJsonDepthLimit - 1, true) + "}");
    EXPECT_TRUE(CommandArgs("send_prompt", fits).any("prompt"));
}

} // namespace
