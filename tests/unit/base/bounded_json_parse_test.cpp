/*
 * Checks that json_fault_in, which only scans the text, and parse_json_within, which also builds
 * an ordered_json, report the same faults. The default depth bound lets 128 levels through and
 * stops 129. Other tests cover an explicit bound on members per object and a callback that
 * receives the top-level object's member names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bounded_json_parse.hpp"

using namespace ombrevia;

namespace {

// levels empty arrays nested inside one another, e.g. nested(2) = "[[]]".
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BoundedJsonParse, ValuesWithinTheBoundAndFaultsBeyondIt) {
    struct Case {
        std::string text;
        std::optional<JsonFault> fault;
    };
    // The million-level and 200 unclosed '[' cases show depth is judged while reading, so too-deep
    // text that never ends is TooDeep, not NotJson. A raw 0xff inside a string, and text left
    // after the value, are both NotJson.
    const Case cases[] = {
        {R"({"b": 1, "a": [2, {"c": null}]})", std::nullopt},
        {"42", std::nullopt},
        {nested(128), std::nullopt},
        {nested(129), JsonFault::TooDeep},
        {nested(1000000), JsonFault::TooDeep},
        {std::string(200, '['), JsonFault::TooDeep}, // too deep before the end is missed
        {"[1,", JsonFault::NotJson},
        {"", JsonFault::NotJson},
        {"{\"a\": \"\xff\"}", JsonFault::NotJson},
        {"[1] 2", JsonFault::NotJson},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_fault_in(c.text), c.fault) << c.text.substr(0, 40);
        auto parsed = parse_json_within(c.text);
        if (c.fault) {
            ASSERT_TRUE(std::holds_alternative<JsonFault>(parsed)) << c.text.substr(0, 40);
            EXPECT_EQ(std::get<JsonFault>(parsed), *c.fault);
        } else {
            ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(parsed)) << c.text;
            EXPECT_EQ(std::get<nlohmann::ordered_json>(parsed),
                      nlohmann::ordered_json::parse(c.text));
        }
    }
    // With a depth bound of 2, three levels are too deep.
    EXPECT_EQ(json_fault_in(nested(3), 2), JsonFault::TooDeep);
    // The member bound holds for every open object, not only the top one, and names no fault
    // for text that only counts.
    const std::string wide = R"({"a":{"x":1,"y":2,"z":3}})";
    // The inner object has three members: a bound of 2 refuses it and a bound of 3 parses it.
    EXPECT_EQ(std::get<JsonFault>(parse_json_within(wide, 128, 2)), JsonFault::TooManyMembers);
    EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(parse_json_within(wide, 128, 3)));
    EXPECT_EQ(json_fault_in(wide), std::nullopt);
    // Two levels are exactly at a bound of 2 and pass.
    EXPECT_EQ(json_fault_in(nested(2), 2), std::nullopt);
}

TEST(BoundedJsonParse, KeyOrderIsKept) {
    auto parsed = parse_json_within(R"({"b": 1, "a": 2})");
    EXPECT_EQ(std::get<nlohmann::ordered_json>(parsed).dump(), R"({"b":1,"a":2})");
}

TEST(BoundedJsonParse, MemberNamesOfTheTopLevelObjectOnly) {
    std::vector<std::string> names;
    const auto note = [&](const std::string& name) { names.push_back(name); };
    // Names arrive in document order. Members of nested objects are not passed, and nothing is
    // passed when the top level is an array.
    EXPECT_EQ(json_fault_in(R"({"KSampler": {"inner": 1}, "VAEDecode": [{"x": 2}]})", 128, note),
              std::nullopt);
    EXPECT_EQ(names, (std::vector<std::string>{"KSampler", "VAEDecode"}));
    names.clear();
    EXPECT_EQ(json_fault_in(R"([{"KSampler": 1}])", 128, note), std::nullopt);
    EXPECT_TRUE(names.empty());
}

} // namespace
