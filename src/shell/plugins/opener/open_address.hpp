#pragma once
// The one body of the opener's "open_url" and the shell's "open": the address must lie in the
// opener's scope (http, https, mailto, tel), and opens with the system's default handler.
#include <string_view>

#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

// key names the argument that holds the address.
void open_address(PluginCall& call, std::string_view operation, std::string_view key);

} // namespace ombrevia::shell
