#include "shell/plugins/shell/shell_plugin.hpp"

#include "shell/plugins/opener/open_address.hpp"
#include "shell/plugins/shell/shell_page_script.hpp"

namespace ombrevia::shell {

Plugin shell_plugin() {
    // Held to the opener's scope: the page may hand it only the addresses its script sends.
    return Plugin("shell", std::string(kShellPageScript)).operation("open", [](PluginCall& call) {
        open_address(call, "open", "path");
    });
}

} // namespace ombrevia::shell
