#pragma once
// The event module's calls: {event, payload?} for "emit", {event, handler} for "listen" (the
// page's number for its handler), {event, eventId} for "unlisten".
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia::plugins {

struct EmitRequest {
    std::string event;
    nlohmann::json payload; // null when not given
};

struct ListenerRequest {
    std::string event;
    std::uint64_t handler = 0;
};

Result<EmitRequest> decode_emit_request(const Payload& payload);
Result<ListenerRequest> decode_listen_request(const Payload& payload);
Result<ListenerRequest> decode_unlisten_request(const Payload& payload);

} // namespace ombrevia::plugins
