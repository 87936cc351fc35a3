#pragma once
// The shell plug-in: "open", which its page script uses for the page's "_blank" links.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

Plugin shell_plugin();

} // namespace ombrevia::shell
