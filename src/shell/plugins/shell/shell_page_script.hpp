#pragma once
// The shell plug-in's page script (shell_page.js), injected at document start after the
// bridge's own script, whose window.ombrevia it calls.
#include <string_view>

namespace ombrevia::shell {

// Clicks on the body: a "_blank" link to an http(s), mailto or tel address goes to
// "plugin:shell|open" instead of the web view.
extern const std::string_view kShellPageScript;

} // namespace ombrevia::shell
