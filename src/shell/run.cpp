#include "shell/run.hpp"

#include <cstdio>
#include <gtk/gtk.h>

#include "assets/embedded_assets.hpp"
#include "engine/engine_manager.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/window_destroyed.hpp"
#include "shell/app_builder.hpp"

namespace ombrevia::shell {

namespace {

// Their page scripts come with the plug-ins themselves.
constexpr const char* kPluginNames[] = {"fs", "http", "shell", "dialog", "opener"};

} // namespace

int run(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    auto options = parse_shell_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }

    AppBuilder builder;
    // Shared with tasks that may outlive this call; it lives until the process ends.
    EngineManager& state = *new EngineManager();
    for (const char* name : kPluginNames)
        builder.plugin(Plugin{name, {}});
    builder.invoke_handler([&state](AppHandle& app, Invocation& invocation) {
        return dispatch_invoke(app, state, invocation);
    });
    builder.on_window_event([&state](std::string_view, WindowEvent event) {
        if (event == WindowEvent::Destroyed)
            on_window_destroyed(state);
    });
    AppContext context = build_app_context_on_startup_thread(assets::embedded_assets());
    return builder.run(context, *options);
}

} // namespace ombrevia::shell
