#pragma once
// The shell core's event module: the page's subscriptions and its own events.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

// "listen", "unlisten" and "emit"; the page sends nothing to another window ("emit_to").
Plugin event_module();

} // namespace ombrevia::shell
