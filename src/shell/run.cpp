#include "shell/run.hpp"

#include <cstdio>
#include <gtk/gtk.h>

#include "assets/embedded_assets.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/engine_cleanup_on_close.hpp"
#include "config/descriptor.hpp"
#include "engine/state/engine_manager.hpp"
#include "files/partial_sweep.hpp"
#include "history/history_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/malloc_settings.hpp"
#include "shell/app_builder.hpp"
#include "shell/plugins/dialog/dialog_plugin.hpp"
#include "shell/plugins/fs/fs_plugin.hpp"
#include "shell/plugins/http/http_plugin.hpp"
#include "shell/plugins/opener/opener_plugin.hpp"
#include "shell/plugins/shell/shell_plugin.hpp"
#include "startup/app_context.hpp"
#include "startup/start_failure.hpp"

namespace ombrevia::shell {

int run(int argc, char** argv) {
    platform::keep_large_blocks_mapped();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s\n", shell_start_failure("cannot open the display").c_str());
        return kShellStartFailureStatus;
    }
    auto options = parse_shell_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }

    AppBuilder builder;
    // Shared with tasks that may outlive this call; it lives until the process ends.
    EngineManager& state = *new EngineManager();
    HistoryCache& history = *new HistoryCache();
    // In this order; their page scripts come with them.
    builder.plugin(fs_plugin());
    builder.plugin(http_plugin());
    builder.plugin(shell_plugin());
    builder.plugin(dialog_plugin(options->automation));
    builder.plugin(opener_plugin());
    // The inline commands run on the command worker; the clean-up too, so that it never runs
    // beside one of them.
    builder.invoke_handler(
        [&state, &history](AppHandle& app, Invocation& invocation) {
            return dispatch_invoke(app, state, invocation, &history);
        },
        is_inline_command);
    builder.on_window_destroyed([&state] { on_window_destroyed(state); });
    // What a killed run left there; the engine root's folders follow once the page names it.
    if (auto data = platform::app_data_dir(descriptor::identifier))
        sweep_app_data(*data);
    AppContext context = build_app_context_on_startup_thread(assets::embedded_assets());
    const int status = builder.run(context, *options);
    // Downloads still running end with the process; their partial files go now.
    state.partial_files->remove_all();
    return status;
}

} // namespace ombrevia::shell
