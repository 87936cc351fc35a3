#pragma once
// The real window on a page of the test's own, with stand-in commands: the page reports with
// invoke("report", results), which closes the window. Each window keeps its web view profile in
// a temporary folder of its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "shell/app_builder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace ombrevia::test {

class TestWindow {
  public:
    // The window closes itself after limit, should the page never report.
    explicit TestWindow(std::string page, std::chrono::seconds limit = std::chrono::seconds(90));

    // The stand-in commands; false for a name they do not know.
    void commands(shell::CommandHandler handler, shell::CommandFilter serial = {});
    shell::AppBuilder& builder() { return builder_; }
    // Called on the main thread with each path the page asks for, before it is served.
    void before_serving(std::function<void(std::string_view path)> hook) {
        before_serving_ = std::move(hook);
    }
    // Main thread, while it runs.
    WebKitWebView* view() const;

    // Runs until the window is gone. The page's report; nullopt when none came before the
    // safety limit closed the window.
    std::optional<nlohmann::json> run();
    // Main thread.
    void close();

  private:
    std::string page_;
    TempFolder home_;
    ScopedEnv data_home_;
    shell::AppBuilder builder_;
    shell::CommandHandler handler_;
    std::function<void(std::string_view)> before_serving_;
    GtkWindow* window_ = nullptr;
    std::chrono::seconds limit_seconds_;
    guint limit_ = 0;
    std::optional<nlohmann::json> report_;
};

// The JSON payload of an invocation, or null.
const nlohmann::json& json_of(const Invocation& invocation);

} // namespace ombrevia::test
