#pragma once
// Where one invocation from the page goes: "plugin:" names to the plug-ins, every other name to
// the command handler, and a name the handler does not know back with the not-found text.
#include <functional>
#include <string_view>

#include "calls/invocation.hpp"
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia {
class AppHandle;
}

namespace ombrevia::shell {

// False when the name is not one of the handler's; the invocation is then still unanswered.
using CommandHandler = std::function<bool(AppHandle&, Invocation&)>;
// Picks command names out, e.g. those that must run one at a time.
using CommandFilter = std::function<bool(std::string_view name)>;

void route_invocation(AppHandle& app, const CommandHandler& commands, const PluginRouter& plugins,
                      Invocation invocation);

} // namespace ombrevia::shell
