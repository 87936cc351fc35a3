#pragma once
// The dialog plug-in's page script (dialog_page.js), injected at document start after the
// bridge's own script, whose window.ombrevia it calls.
#include <string_view>

namespace ombrevia::shell {

// alert shows a native message and returns at once; confirm answers a promise of the choice.
extern const std::string_view kDialogPageScript;

} // namespace ombrevia::shell
