#pragma once
// The program's one command-line option. Automation is for the end-to-end tests only: it lets
// WebKitWebDriver drive the window, and is never on by default.
#include "base/result.hpp"

namespace ombrevia::shell {

struct ShellOptions {
    bool automation = false;
};

// Reads what gtk_init left of the command line.
Result<ShellOptions> parse_shell_options(int argc, char** argv);

} // namespace ombrevia::shell
