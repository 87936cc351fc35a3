#pragma once
// The page scripts of the shell, dialog and opener plug-ins, injected at document start after
// the bridge's own script, whose window.ombrevia they call.
#include <string_view>

namespace ombrevia::shell {

// Clicks on the body: a "_blank" link to an http(s), mailto or tel address goes to
// "plugin:shell|open" instead of the web view.
extern const std::string_view kShellPageScript;
// alert shows a native message and returns at once; confirm answers a promise of the choice.
extern const std::string_view kDialogPageScript;
// Clicks on the window that the body's handler left alone: links meant for a new window go to
// "plugin:opener|open_url".
extern const std::string_view kOpenerPageScript;

} // namespace ombrevia::shell
