#include "shell/plugins/event/event_module.hpp"

#include "base/app_handle.hpp"
#include "events/page_listeners.hpp"
#include "plugins/event/event_requests.hpp"

namespace ombrevia::shell {

namespace {

void listen(PluginCall& call) {
    // The page's bridge hands each event to the handlers of its name; the shell sends only the
    // events of names that some handler waits for. The permission set governs the subscription.
    auto request = plugins::decode_listen_request(call.payload);
    if (request && call.host.listeners)
        call.host.listeners->add(request->event, request->handler);
    call.respond(request ? Reply::success(request->handler) : Reply::failure(request.error()));
}

void unlisten(PluginCall& call) {
    auto request = plugins::decode_unlisten_request(call.payload);
    if (request && call.host.listeners)
        call.host.listeners->remove(request->event, request->handler);
    call.respond(request ? Reply::success(nullptr) : Reply::failure(request.error()));
}

void emit(PluginCall& call) {
    auto request = plugins::decode_emit_request(call.payload);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    // Queued behind the back end's events, so the page hears all of them in emission order.
    call.host.app->emit(request->event, request->payload);
    call.respond(Reply::success(nullptr));
}

} // namespace

Plugin event_module() {
    return Plugin("event")
        .operation("listen", listen)
        .operation("unlisten", unlisten)
        .operation("emit", emit);
}

} // namespace ombrevia::shell
