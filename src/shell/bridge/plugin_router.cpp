/*
 * Runs the operation for a "plugin:" call once the permission check passes. The key is parsed into
 * a plug-in and an operation, core modules are searched before added plug-ins, and the call goes
 * to the operation with the host and the moved responder.
 */
#include "shell/bridge/plugin_router.hpp"

#include "permissions/permission_set.hpp"
#include "plugins/common/plugin_key.hpp"

namespace ombrevia::shell {

const Operation* PluginRouter::find(std::string_view plugin, std::string_view operation) const {
    // The first module with a matching name decides: if it lacks the operation, the result is
    // nullptr, even if a later one with the same name has it.
    for (const auto* group : {&core_, &plugins_})
        for (const Plugin& candidate : *group)
            if (candidate.name == plugin) {
                auto it = candidate.operations.find(operation);
                return it == candidate.operations.end() ? nullptr : &it->second;
            }
    return nullptr;
}

void PluginRouter::route(Invocation& invocation) const {
    const std::string& key = invocation.name;
    if (!acl::is_granted(key)) {
        invocation.respond(Reply::failure(acl::refusal_text(key)));
        return;
    }
    auto parsed = plugins::parse_plugin_key(key);
    const Operation* operation = parsed ? find(parsed->plugin, parsed->operation) : nullptr;
    // The host is in place only after attach, so a call made before the window exists is answered
    // as not available.
    if (!operation || !host_.app || !host_.scopes) {
        invocation.respond(Reply::failure(plugins::not_available_text(key)));
        return;
    }
    // The responder is moved into the call, so the operation itself must answer.
    PluginCall call{host_, key, invocation.payload, std::move(invocation.respond)};
    (*operation)(call);
}

} // namespace ombrevia::shell
