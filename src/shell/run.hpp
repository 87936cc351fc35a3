#pragma once

namespace ombrevia::shell {

// The whole program: builds the application, opens the main window and runs until it is gone.
// Returns the exit status.
int run(int argc, char** argv);

} // namespace ombrevia::shell
