#pragma once
// The GTK main thread owns the window and the web view; other threads reach them only through
// here.
#include <functional>

namespace ombrevia::shell {

// Runs fn on the main thread: at once when called there while the loop runs, else from the
// loop's next turn.
void run_on_main_thread(std::function<void()> fn);

} // namespace ombrevia::shell
