#pragma once
// The opener plug-in's page script (opener_page.js), injected at document start after the
// bridge's own script, whose window.ombrevia it calls.
#include <string_view>

namespace ombrevia::shell {

// Clicks on the window that the body's handler left alone: links meant for a new window go to
// "plugin:opener|open_url".
extern const std::string_view kOpenerPageScript;

} // namespace ombrevia::shell
