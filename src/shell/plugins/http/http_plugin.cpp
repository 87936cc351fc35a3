/*
 * Runs the page's HTTP requests through one FetchRegistry that all four operations share, keyed by
 * the id that fetch answers. fetch decodes and scope-checks a request and stores it. fetch_send
 * takes the request back by that id, performs it on the runtime and stores the body.
 * fetch_read_body hands that body out, and fetch_cancel_body drops the entry. So fetch_send needs
 * an earlier fetch, and a body exists only after a successful send.
 */
#include "shell/plugins/http/http_plugin.hpp"

#include <memory>

#include "base/app_handle.hpp"
#include "plugins/common/plugin_args.hpp"
#include "plugins/http/fetch_registry.hpp"
#include "plugins/http/fetch_transfer.hpp"

namespace ombrevia::shell {

namespace {

using Registry = std::shared_ptr<plugins::FetchRegistry>;

void fetch(const Registry& registry, PluginCall& call) {
    auto request = plugins::decode_fetch_request(call.payload);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    // In this file a request is stored only after its URL passes the host's scopes, so the page
    // gets no id for an address outside them.
    if (auto allowed = acl::check_http_url(*call.host.scopes, request->url); !allowed) {
        call.respond(Reply::failure(allowed.error()));
        return;
    }
    call.respond(Reply::success(registry->add(std::move(*request))));
}

void fetch_send(const Registry& registry, PluginCall& call) {
    auto rid = plugins::PluginArgs("fetch_send", call.payload).id("rid");
    if (!rid) {
        call.respond(Reply::failure(rid.error()));
        return;
    }
    // start looks the id up and hands out the stored request; its error goes back to the page as
    // it is.
    auto request = registry->start(*rid);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    // The task captures all it needs by value: the shared_ptr keeps the registry alive, the scopes
    // are copied and respond is moved out of the call. The reply is therefore sent from the task
    // after this function has returned.
    call.host.app->runtime().spawn([registry, rid = *rid, request = std::move(*request),
                                    scopes = *call.host.scopes, respond = std::move(call.respond)] {
        auto response = plugins::perform_fetch(request, scopes);
        if (!response) {
            // The registry hears of the failure before the page gets the error.
            registry->failed(rid);
            respond(Reply::failure(response.error()));
            return;
        }
        // The head is built from the response while it still holds its body; the body then goes to
        // the registry, where fetch_read_body finds it under the same id.
        nlohmann::json head = plugins::describe_head(*response, rid);
        registry->answered(rid, std::move(response->body));
        respond(Reply::success(std::move(head)));
    });
}

void fetch_read_body(const Registry& registry, PluginCall& call) {
    auto rid = plugins::PluginArgs("fetch_read_body", call.payload).id("rid");
    if (!rid) {
        call.respond(Reply::failure(rid.error()));
        return;
    }
    auto body = registry->take_body(*rid);
    call.respond(body ? Reply::success(std::move(*body)) : Reply::failure(body.error()));
}

void fetch_cancel_body(const Registry& registry, PluginCall& call) {
    auto rid = plugins::PluginArgs("fetch_cancel_body", call.payload).id("rid");
    if (!rid) {
        call.respond(Reply::failure(rid.error()));
        return;
    }
    registry->drop(*rid);
    call.respond(Reply::success(nullptr));
}

} // namespace

Plugin http_plugin() {
    auto registry = std::make_shared<plugins::FetchRegistry>();
    // with binds the one registry to a plain function, so each operation's handler holds its own
    // copy of the shared_ptr and the registry lives as long as any handler.
    auto with = [registry](void (*body)(const Registry&, PluginCall&)) {
        return [registry, body](PluginCall& call) { body(registry, call); };
    };
    return Plugin("http")
        .operation("fetch", with(fetch))
        .operation("fetch_send", with(fetch_send))
        .operation("fetch_read_body", with(fetch_read_body))
        .operation("fetch_cancel_body", with(fetch_cancel_body));
}

} // namespace ombrevia::shell
