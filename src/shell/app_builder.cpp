/*
 * Collects the app's plugins, command handler, window listeners and hooks through chained setters;
 * run then builds the window and its web view, wires the bridge and plugins to it, and blocks in
 * the GTK main loop until the window's destruction tears them down.
 */
#include "shell/app_builder.hpp"

#include <cstdio>
#include <gtk/gtk.h>

#include "bridge/page_config.hpp"
#include "config/descriptor.hpp"
#include "config/setup_addresses.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/events/window_app_handle.hpp"
#include "shell/plugins/event/event_module.hpp"
#include "shell/window/automation.hpp"
#include "shell/window/painting_threads.hpp"
#include "shell/window/web_context.hpp"
#include "window/app_origin.hpp"

namespace ombrevia::shell {

AppBuilder::AppBuilder() {
    // The event module is registered at construction, before any plugin() call.
    plugins_.add_core(event_module());
}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
    plugins_.add(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler, CommandFilter serial) {
    // A later call replaces both the handler and the serial filter.
    commands_ = std::move(handler);
    serial_commands_ = std::move(serial);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventListener listener) {
    // Listeners accumulate; run registers each one on the window in order.
    listeners_.push_back(std::move(listener));
    return *this;
}

AppBuilder& AppBuilder::on_window_destroyed(std::function<void()> cleanup) {
    cleanup_ = std::move(cleanup);
    return *this;
}

AppBuilder& AppBuilder::page_source(AssetSource source) {
    page_source_ = std::move(source);
    return *this;
}

AppBuilder& AppBuilder::on_window_created(std::function<void(MainWindow&)> hook) {
    on_window_created_ = std::move(hook);
    return *this;
}

namespace {

std::optional<std::filesystem::path> profile_dir(const AppHandle& app) {
    auto data = app.app_data_dir();
    if (!data) {
        std::fprintf(stderr, "[shell] the web view keeps no profile: %s\n", data.error().c_str());
        return std::nullopt;
    }
    // Without an app data directory the web view still runs, only without a profile directory.
    return *data / "webview";
}

AssetSource embedded_source(const AppContext& context) {
    // Captures the assets pointer by value; when it is null, every request fails with "no embedded
    // assets".
    return [assets = context.assets](std::string_view path) -> Result<assets::ServedAsset> {
        if (!assets)
            return Err{"no embedded assets"};
        return assets::serve_asset(*assets, path);
    };
}

} // namespace

int AppBuilder::run(const AppContext& context, const ShellOptions& options) {
    limit_gpu_painting_threads();
    // Task threads are detached and may still emit while the process ends: the runtime and the
    // handle live until then.
    auto* runtime = new Runtime();
    auto* app = new WindowAppHandle(*runtime, std::string(descriptor::identifier));

    // A page_source set on the builder wins over the embedded assets; the source is passed by
    // address and lives until run returns.
    AssetSource assets = page_source_ ? *page_source_ : embedded_source(context);
    WebKitWebContext* web_context =
        create_web_context(profile_dir(*app), &assets, options.automation);

    WindowSettings settings{std::string(descriptor::window_label),
                            std::string(descriptor::window_title), descriptor::window_width,
                            descriptor::window_height, options.automation};
    MainWindow window(settings, web_context);
    WebKitWebView* view = window.view();
    // Passed by address, so later reads see the nullptr written when the window is destroyed.
    if (options.automation)
        serve_automation_sessions(web_context, &view);

    plugins_.attach(PluginHost{app, &context.scopes, window.window(), &app->listeners()});
    // Joined when this returns; what is still queued then is dropped (its page is gone).
    SerialWorker command_worker;
    Bridge bridge(*app, commands_, plugins_, SerialCommands{&command_worker, serial_commands_});
    bridge.on_events_delivered([app](std::uint64_t count) { app->page_delivered(count); });
    bridge.attach(window.view(), window.content(),
                  page_config(context.addresses, setup_addresses_from_environment()));
    app->attach(window.view());

    for (auto& listener : listeners_)
        window.on_event(listener);
    window.on_event(
        [this, &command_worker, &bridge, app, &view](std::string_view, WindowEvent event) {
            if (event != WindowEvent::Destroyed)
                return;
            // The main loop waits here, as it would have for a command that ran on it.
            if (cleanup_)
                command_worker.run_and_wait(cleanup_);
            // The bridge detaches before the app handle, and both detach before the main loop
            // stops.
            bridge.detach();
            app->detach();
            view = nullptr;
            gtk_main_quit();
        });

    // The hook sees the window before the start URL loads.
    if (on_window_created_)
        on_window_created_(window);
    window.show_and_load(start_url());
    gtk_main();
    // Released only after the loop has ended; runtime and app are never freed.
    g_object_unref(web_context);
    return 0;
}

} // namespace ombrevia::shell
