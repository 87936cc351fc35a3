/*
 * Runs the real shell window on one page held as text, with the test's command handler behind a
 * wrapper of its own. The wrapper takes the "report" command itself: it keeps the payload, answers
 * and closes the window, which lets builder_.run return inside run. Each path the page asks for is
 * served the same text, after the optional before_serving hook. A timer closes the window once the
 * scaled limit passes, so run returns nullopt when no report came.
 */
#include "test_window.hpp"

#include "support/time_factor.hpp"

namespace ombrevia::test {

const nlohmann::json& json_of(const Invocation& invocation) {
    // A static null lets a payload that is not JSON still return a reference that outlives the
    // call.
    static const nlohmann::json none;
    const auto* json = std::get_if<nlohmann::json>(&invocation.payload);
    return json ? *json : none;
}

TestWindow::TestWindow(std::string page, std::chrono::seconds limit)
    : page_(std::move(page)), data_home_("XDG_DATA_HOME", (home_.path() / "share").string()),
      limit_seconds_(limit) {}

void TestWindow::commands(shell::CommandHandler handler, shell::CommandFilter serial) {
    handler_ = std::move(handler);
    builder_.invoke_handler(
        [this](AppHandle& app, Invocation& invocation) {
            // Checked before the test's handler, which therefore never sees "report"; closing the
            // window ends builder_.run.
            if (invocation.name == "report") {
                report_ = json_of(invocation);
                invocation.respond(Reply::success(nullptr));
                close();
                return true;
            }
            return handler_ && handler_(app, invocation);
        },
        std::move(serial));
}

std::optional<nlohmann::json> TestWindow::run() {
    builder_.page_source([this](std::string_view path) -> Result<assets::ServedAsset> {
        if (before_serving_)
            before_serving_(path);
        return assets::ServedAsset{"text/html", {page_.begin(), page_.end()}, "/index.html"};
    });
    builder_.on_window_created([this](shell::MainWindow& window) { window_ = window.window(); });
    // Only against a page that never reports; every case waits on states, not on this.
    limit_ = g_timeout_add_seconds(
        static_cast<guint>(scaled(limit_seconds_).count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<TestWindow*>(data);
            // Zeroed first so that run does not remove a source that ends itself by returning
            // G_SOURCE_REMOVE.
            self->limit_ = 0;
            self->close();
            return G_SOURCE_REMOVE;
        },
        this);
    builder_.run(AppContext{}, shell::ShellOptions{});
    // A report closed the window before the limit: its timer is still pending and must go, as it
    // points at this.
    if (limit_)
        g_source_remove(std::exchange(limit_, 0));
    window_ = nullptr;
    return report_;
}

WebKitWebView* TestWindow::view() const {
    return window_ ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_))) : nullptr;
}

void TestWindow::close() {
    // exchange clears window_ before the destroy, so a later close, from the timer or a second
    // report, does nothing.
    if (window_)
        gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
}

} // namespace ombrevia::test
