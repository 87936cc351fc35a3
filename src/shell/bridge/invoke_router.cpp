#include "shell/bridge/invoke_router.hpp"

namespace ombrevia::shell {

void route_invocation(AppHandle& app, const CommandHandler& commands, const PluginRouter& plugins,
                      Invocation invocation) {
    if (is_plugin_call(invocation.name)) {
        plugins.route(invocation);
        return;
    }
    // The handler may move the responder into a task; keep a copy for the not-found answer.
    Responder respond = invocation.respond;
    std::string name = invocation.name;
    if (!commands || !commands(app, invocation))
        respond(Reply::failure("Command " + name + " not found"));
}

} // namespace ombrevia::shell
