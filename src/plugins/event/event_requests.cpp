/*
 * Decodes the event module's payloads into request structs, each through a PluginArgs named after
 * its operation so that errors name the call; listen and unlisten share one decoder and differ
 * only in which key supplies the number.
 */
#include "plugins/event/event_requests.hpp"

#include "plugins/common/plugin_args.hpp"

namespace ombrevia::plugins {

namespace {

Result<std::string> event_name(const PluginArgs& args) {
    auto name = args.text("event");
    // A missing or malformed event passes through as the text error; only a name that is present
    // but empty gets this message.
    if (name && name->empty())
        return args.invalid("event", "an event name may not be empty");
    return name;
}

Result<ListenerRequest> listener_request(std::string_view operation, std::string_view id_key,
                                         const Payload& payload) {
    PluginArgs args(operation, payload);
    auto event = event_name(args);
    if (!event)
        return Err{event.error()};
    // Both the listen handler and the unlisten eventId land in the same handler field.
    auto id = args.id(id_key);
    if (!id)
        return Err{id.error()};
    return ListenerRequest{std::move(*event), *id};
}

} // namespace

Result<EmitRequest> decode_emit_request(const Payload& payload) {
    PluginArgs args("emit", payload);
    auto event = event_name(args);
    if (!event)
        return Err{event.error()};
    auto value = args.optional_any("payload");
    if (!value)
        return Err{value.error()};
    return EmitRequest{std::move(*event), std::move(*value)};
}

Result<ListenerRequest> decode_listen_request(const Payload& payload) {
    return listener_request("listen", "handler", payload);
}

Result<ListenerRequest> decode_unlisten_request(const Payload& payload) {
    return listener_request("unlisten", "eventId", payload);
}

} // namespace ombrevia::plugins
