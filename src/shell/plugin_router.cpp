/*
 * Refuses every routed invocation with the permission error, naming the command.
 */
#include "shell/plugin_router.hpp"

namespace ombrevia::shell {

void PluginRouter::route(Invocation& invocation) const {
    invocation.respond(Reply::failure("Command " + invocation.name + " not allowed by ACL"));
}

} // namespace ombrevia::shell
