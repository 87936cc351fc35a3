#pragma once
// The opener plug-in: "open_url" within its global scope, and the page script that sends the
// page's links that should leave the window to it.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

Plugin opener_plugin();

} // namespace ombrevia::shell
