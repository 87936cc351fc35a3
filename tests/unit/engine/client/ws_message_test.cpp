#include <gtest/gtest.h>

#include "base/bounded_json_parse.hpp"
#include "engine/client/ws_relay.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

TEST(WsMessage, ForwardedUnchangedWithItsDiagnosticLine) {
    struct Case {
        std::string data;
        bool binary;
        const char* line; // nullptr: dropped
    };
    const std::string status =
        R"({"type": "status", "data": {"status": {"exec_info": {"queue_remaining": 0}}}})";
    const Case cases[] = {
        {status, false,
         R"([Ombrevia Native] WS message: status={"type":"status","data":{"status":{"exec_info":{"queue_remaining":0}}}})"},
        {R"({"type":"execution_error","data":{"exception_message":"bäd"}})", false,
         R"([Ombrevia Native] WS message: execution_error={"type":"execution_error","data":{"exception_message":"bäd"}})"},
        {R"({"type":"progress","data":{"value":3,"max":20}})", false,
         "[Ombrevia Native] WS message: progress"},
        {R"({"type":"Status","data":{}})", false, "[Ombrevia Native] WS message: Status"},
        {R"({"type":7})", false, "[Ombrevia Native] WS message: unknown"},
        {R"({"data":{}})", false, "[Ombrevia Native] WS message: unknown"},
        {"42", false, "[Ombrevia Native] WS message: unknown"},
        {"[1,\"two\"]", false, "[Ombrevia Native] WS message: unknown"},
        {R"({"type":"executing","data":{"node":null}})", true,
         "[Ombrevia Native] WS message: executing"},
        {"not json", false, nullptr},
        {"", false, nullptr},
        {std::string("\x00\x00\x00\x01\x00\x00\x00\x02\x89PNG\r\n\x1a\n", 16), true, nullptr},
        {"{\"type\":\"x\xff\"}", true, nullptr},
    };
    for (const auto& c : cases) {
        auto message = relay_message(c.data, c.binary);
        if (!c.line) {
            EXPECT_FALSE(message.has_value()) << c.data;
            continue;
        }
        ASSERT_TRUE(message.has_value()) << c.data;
        EXPECT_EQ(message->debug_line, c.line);
        // Unchanged: the same members in the order the server wrote them.
        ASSERT_TRUE(message->payload.has_value()) << c.data;
        EXPECT_EQ(*message->payload, nlohmann::ordered_json::parse(c.data));
    }
}

// Copying or writing out a value recurses once per level: a message nested deeper than the page's
// own arguments may be is dropped, at once, before anything that deep is built.
TEST(WsMessage, ADeeplyNestedMessageIsDroppedWithALine) {
    const std::string dropped =
        "[Ombrevia Native] WS message dropped: it nests deeper than 128 levels";
    for (const std::size_t levels : {std::size_t{129}, std::size_t{50000}, std::size_t{1000000}}) {
        const std::string data = std::string(levels, '[') + std::string(levels, ']');
        auto message = relay_message(data, false);
        ASSERT_TRUE(message.has_value()) << levels;
        EXPECT_EQ(message->debug_line, dropped);
        EXPECT_FALSE(message->payload.has_value());
    }
    const std::string deep_status =
        R"({"type":"status","data":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(relay_message(deep_status, false)->debug_line, dropped);
    // Unclosed, yet too deep before the fault: still said so.
    EXPECT_EQ(relay_message(std::string(300, '['), false)->debug_line, dropped);

    const std::string fits = std::string(128, '[') + std::string(128, ']');
    auto kept = relay_message(fits, false);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(kept->payload.has_value());
    EXPECT_EQ(kept->payload->dump(), fits);
}

// An ordered value looks up every new member name among those before it: a message of a million
// members in one object would hold the relay for hours. One past the bound is dropped; the bound
// itself is relayed whole and in order.
TEST(WsMessage, AnObjectOfTooManyMembersIsDroppedWithALine) {
    const auto object_of = [](std::size_t members) {
        std::string data = R"({"type":"progress_state","data":{)";
        for (std::size_t i = 0; i < members; ++i)
            data += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
        return data + "}}";
    };
    for (const std::size_t members : {kJsonMembersLimit + 1, std::size_t{1000000}}) {
        auto message = relay_message(object_of(members), false);
        ASSERT_TRUE(message.has_value()) << members;
        EXPECT_EQ(message->debug_line, "[Ombrevia Native] WS message dropped: an object of it has "
                                       "more than 10000 members");
        EXPECT_FALSE(message->payload.has_value());
    }
    auto kept = relay_message(object_of(kJsonMembersLimit), false);
    ASSERT_TRUE(kept.has_value() && kept->payload.has_value());
    const auto& data = (*kept->payload)["data"];
    EXPECT_EQ(data.size(), kJsonMembersLimit);
    EXPECT_EQ(data.begin().key(), "0");
    EXPECT_EQ((--data.end()).key(), std::to_string(kJsonMembersLimit - 1));
}

} // namespace
