#pragma once
// The dialog plug-in: "message" (an alert, or a yes/no question answering true for "Yes")
// and "save" (answering the chosen path or null), and the page script that puts the page's
// alert and confirm through them.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

// With automation on and OMBREVIA_TEST_DIALOG_LOG set, the test double puts the questions,
// answering from OMBREVIA_TEST_DIALOG_ANSWERS (one answer a line).
Plugin dialog_plugin(bool automation);

} // namespace ombrevia::shell
