/*
 * Decodes an open request and refuses one that names a program or lies outside the open scope. Any
 * other address goes to the default handler, and the page is answered when that finishes.
 */
#include "shell/plugins/opener/open_address.hpp"

#include "plugins/opener/open_request.hpp"
#include "shell/plugins/opener/default_handler.hpp"

namespace ombrevia::shell {

void open_address(PluginCall& call, std::string_view operation, std::string_view key) {
    auto request = plugins::decode_open_request(operation, key, call.payload);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    if (request->with) {
        call.respond(Reply::failure("opening with a named program is not available in this "
                                    "application"));
        return;
    }
    if (auto allowed = acl::check_open_url(*call.host.scopes, request->address); !allowed) {
        call.respond(Reply::failure(allowed.error()));
        return;
    }
    // respond is moved into the completion, so the call is answered later, on the main thread,
    // with success or the launch's error text.
    open_with_default_handler(
        request->address, [respond = std::move(call.respond)](Result<void> opened) {
            respond(opened ? Reply::success(nullptr) : Reply::failure(opened.error()));
        });
}

} // namespace ombrevia::shell
