// The bridge in the real web view: the page runs a table of invocations and events against a
// stand-in command handler and reports; the exit status is the number of failed cases.
#include <cstdio>
#include <gtk/gtk.h>
#include <string>

#include "base/app_handle.hpp"
#include "bridge_page.hpp"
#include "shell/app_builder.hpp"

namespace {

using namespace ombrevia;

// Gives the invocation's JSON payload, or a function-static null value when the payload holds
// bytes; the static outlives every call, so a reference can be returned in both cases.
const nlohmann::json& json_of(const Invocation& invocation) {
    static const nlohmann::json none;
    const auto* json = std::get_if<nlohmann::json>(&invocation.payload);
    return json ? *json : none;
}

// Answers the page's commands by name. failures stays -1 until "report" arrives, so main can tell
// a page that never reported from one with zero failures.
struct StandIn {
    GtkWindow* window = nullptr;
    int failures = -1; // no report yet

    bool handle(AppHandle& app, Invocation& invocation) {
        const std::string& name = invocation.name;
        // The responder is copied so that the tasks spawned below can still answer after handle
        // has returned.
        Responder respond = invocation.respond;
        if (name == "echo") {
            respond(Reply::success(json_of(invocation)));
        } else if (name == "echo_task" || name == "fail_later" || name == "text_of") {
            // These three answer from a runtime task, so the page gets replies sent from another
            // thread; name, payload and respond are captured by value because the task can outlive
            // this call.
            app.runtime().spawn([name, payload = json_of(invocation), respond] {
                if (name == "echo_task")
                    respond(Reply::success(payload));
                else if (name == "text_of")
                    respond(Reply::success(payload.value("text", "")));
                else
                    respond(Reply::failure(payload.value("text", "")));
            });
        } else if (name == "bytes_of") {
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&invocation.payload);
            respond(bytes ? Reply::success(*bytes) : Reply::failure("not bytes"));
        } else if (name == "bad_utf8") {
            std::string big;
            for (int i = 0; i < 400000; ++i)
                big += "c\xC3";
            // The literal is split in two so that the hex escape stops at FF; written as one
            // literal, \xFFb would be read as a single escape.
            respond(Reply::success(nlohmann::json::array({"a\xFF"
                                                          "b",
                                                          big})));
        } else if (name == "emit_ticks") {
            int count = json_of(invocation).value("count", 0);
            // app is captured by reference, so it must outlive the task. The ticks go out from the
            // task, in order, after the page has registered both of its listeners.
            app.runtime().spawn([&app, count] {
                for (int i = 0; i < count; ++i)
                    app.emit("tick", i);
            });
            // Answered at once; the page waits for the tick events themselves, not for this reply.
            respond(Reply::success(nullptr));
        } else if (name == "report") {
            // Setting 0 first marks that a report came, even when its list of results is empty.
            failures = 0;
            for (const auto& result :
                 json_of(invocation).value("results", nlohmann::json::array())) {
                bool pass = result.value("pass", false);
                failures += pass ? 0 : 1;
                std::printf("%s %s", pass ? "PASS" : "FAIL", result.value("name", "?").c_str());
                if (!pass)
                    std::printf(": got %s", result.value("actual", "").c_str());
                std::printf("\n");
            }
            respond(Reply::success(nullptr));
            // The window is destroyed only after the reply has gone to the responder; main reads
            // failures once builder.run returns.
            gtk_widget_destroy(GTK_WIDGET(window));
        } else {
            // Unknown names return false so that the shell answers them; the page's "nope" case
            // expects its "not found" error.
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    StandIn stand_in;
    shell::AppBuilder builder;
    // The plug-ins are registered with nothing but their names, which gives the ACL case a plug-in
    // command to be refused.
    for (const char* plugin : {"fs", "http", "shell", "dialog", "opener"})
        builder.plugin(shell::Plugin{plugin, {}});
    builder.invoke_handler([&stand_in](AppHandle& app, Invocation& invocation) {
        return stand_in.handle(app, invocation);
    });
    builder.page_source([](std::string_view) -> Result<assets::ServedAsset> {
        return assets::ServedAsset{
            "text/html", {test::kBridgePage.begin(), test::kBridgePage.end()}, "/index.html"};
    });
    // The window exists only once the shell has created it, and the report branch needs it in
    // order to close.
    builder.on_window_created(
        [&stand_in](shell::MainWindow& window) { stand_in.window = window.window(); });
    builder.run(AppContext{}, shell::ShellOptions{});
    // A negative count means no report came; otherwise the number of failed cases is the exit
    // status, so 0 means that every case passed.
    if (stand_in.failures < 0)
        std::printf("FAIL the page did not report\n");
    return stand_in.failures < 0 ? 1 : stand_in.failures;
}
