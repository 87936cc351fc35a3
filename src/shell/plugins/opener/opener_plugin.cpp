/*
 * Builds the opener plug-in from its page script and one operation, which reads the address from
 * the url argument.
 */
#include "shell/plugins/opener/opener_plugin.hpp"

#include "shell/plugins/opener/open_address.hpp"
#include "shell/plugins/opener/opener_page_script.hpp"

namespace ombrevia::shell {

Plugin opener_plugin() {
    return Plugin("opener", std::string(kOpenerPageScript))
        .operation("open_url", [](PluginCall& call) { open_address(call, "open_url", "url"); });
}

} // namespace ombrevia::shell
