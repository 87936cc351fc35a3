/*
 * Decodes the event plug-in's emit, listen and unlisten arguments and checks their refusal texts.
 */
#include <gtest/gtest.h>

#include "plugins/event/event_requests.hpp"
#include "support/plugin_payloads.hpp"

using namespace ombrevia;
using namespace ombrevia::plugins;
using nlohmann::json;
using test::args;

namespace {

TEST(EventRequests, DecodeTheirArguments) {
    auto emit = decode_emit_request(args(R"({"event":"ping","payload":{"n":1}})"));
    ASSERT_TRUE(emit.ok()) << emit.error();
    EXPECT_EQ(emit->event, "ping");
    EXPECT_EQ(emit->payload, json::parse(R"({"n":1})"));
    // An emit without a payload carries JSON null, while an empty event name is refused.
    EXPECT_TRUE(decode_emit_request(args(R"({"event":"ping"})"))->payload.is_null());
    EXPECT_EQ(decode_emit_request(args(R"({"event":""})")).error(),
              "invalid args `event` for command `emit`: an event name may not be empty");

    auto listen = decode_listen_request(args(R"({"event":"tick","handler":4})"));
    ASSERT_TRUE(listen.ok()) << listen.error();
    EXPECT_EQ(listen->handler, 4u);
    // Unlisten reads its id under the key eventId, so giving the event name alone is not enough.
    EXPECT_EQ(decode_unlisten_request(args(R"({"event":"tick"})")).error(),
              "command unlisten missing required key eventId");
}

} // namespace
