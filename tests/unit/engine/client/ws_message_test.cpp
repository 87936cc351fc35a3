#include <gtest/gtest.h>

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
        EXPECT_EQ(message->payload, nlohmann::ordered_json::parse(c.data));
    }
}

} // namespace
