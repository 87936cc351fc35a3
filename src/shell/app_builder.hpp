#pragma once
// Assembles the shell's application: plug-ins, the command handler and the window-event
// listeners, then opens the main window on the page and runs the event loop until the window
// is gone.
#include <functional>
#include <optional>
#include <vector>

#include "shell/bridge/invoke_router.hpp"
#include "shell/bridge/plugin_router.hpp"
#include "shell/window/asset_scheme.hpp"
#include "shell/window/main_window.hpp"
#include "startup/app_context.hpp"
#include "startup/shell_options.hpp"

namespace ombrevia::shell {

class AppBuilder {
  public:
    // Starts with the shell core's own modules.
    AppBuilder();

    AppBuilder& plugin(Plugin plugin);
    // The commands whose names pass `serial` run on the command worker, a thread of their own:
    // one at a time, in the order the page sent them, never on the main thread. The others run
    // where the page's message arrives (on the main thread), as do the plug-in calls.
    AppBuilder& invoke_handler(CommandHandler handler, CommandFilter serial = {});
    // Main thread; Destroyed is heard before the clean-up below runs.
    AppBuilder& on_window_event(WindowEventListener listener);
    // Runs on the command worker once the window is gone: after every command handed to it,
    // never beside one. The main thread waits for it.
    AppBuilder& on_window_destroyed(std::function<void()> cleanup);

    // In place of the context's embedded assets (the bridge benchmark serves its own page).
    AppBuilder& page_source(AssetSource source);
    // Called once the window exists, before its page loads.
    AppBuilder& on_window_created(std::function<void(MainWindow&)> hook);

    // gtk_init must have run. Returns the process's exit status when the window is gone.
    int run(const AppContext& context, const ShellOptions& options);

  private:
    PluginRouter plugins_;
    CommandHandler commands_;
    CommandFilter serial_commands_;
    std::function<void()> cleanup_;
    std::vector<WindowEventListener> listeners_;
    std::optional<AssetSource> page_source_;
    std::function<void(MainWindow&)> on_window_created_;
};

} // namespace ombrevia::shell
