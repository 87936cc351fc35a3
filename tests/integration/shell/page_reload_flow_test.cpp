// A new page while events are on their way: the old page still runs what is handed to it once
// the load has begun, and the new page's report of the one large event it took must still tell
// the shell that it caught up, or the engine's relay would wait on it until the next event.
#include <gtest/gtest.h>

#include <string>

#include "events/event_flow.hpp"
#include "test_window.hpp"

using namespace ombrevia;

namespace {

// The first page goes on to the second; the test holds the second back until the first has
// taken one more event.
const char* kPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
if (location.pathname !== "/next.html") {
  window.stillHere = () => {
    bridge.listen("late", () => setTimeout(() => bridge.invoke("old_page_ran", {}), 0));
    bridge.invoke("listening", {});
  };
  bridge.invoke("loaded", {}).then(() => location.assign("/next.html"));
} else {
  (async () => {
    let took;
    const large = new Promise((resolve) => (took = resolve));
    await bridge.listen("large", (e) => setTimeout(() => took(e.payload.length), 0));
    await bridge.invoke("send_large", {});
    const length = await large;
    const behind = await bridge.invoke("is_behind", {});
    await bridge.invoke("report", { length, behind });
  })().catch((e) => bridge.invoke("report", { error: String(e) }));
}
</script>)html";

TEST(ShellEventFlow, TheNewPagesReportCountsOnlyItsOwnScripts) {
    const std::size_t large = shell::kEventBacklogLimit + 1000;
    test::TestWindow window(kPage);
    AppHandle* app_handle = nullptr;
    bool listening = false, old_page_ran = false, held = false;
    window.commands([&](AppHandle& app, Invocation& invocation) {
        app_handle = &app;
        if (invocation.name == "listening")
            listening = true;
        else if (invocation.name == "old_page_ran")
            old_page_ran = true;
        else if (invocation.name == "send_large")
            app.emit("large", std::string(large, 'x'));
        else if (invocation.name == "is_behind") {
            invocation.respond(Reply::success(app.page_is_behind()));
            return true;
        } else if (invocation.name != "loaded")
            return false;
        invocation.respond(Reply::success(nullptr));
        return true;
    });
    // The second page's answer waits, the first page still there, until that page has listened
    // anew and taken one event handed after the load began.
    window.before_serving([&](std::string_view path) {
        if (path != "/next.html" || held || !app_handle)
            return;
        held = true;
        const auto spin_until = [&](const bool& done) {
            while (!done && window.view())
                g_main_context_iteration(nullptr, TRUE);
        };
        webkit_web_view_evaluate_javascript(window.view(), "window.stillHere()", -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        spin_until(listening);
        app_handle->emit("late", 1);
        spin_until(old_page_ran);
    });
    auto report = window.run();
    ASSERT_TRUE(held) << "the second page was never asked for";
    EXPECT_TRUE(old_page_ran);
    ASSERT_TRUE(report) << "the page did not report";
    ASSERT_FALSE(report->contains("error")) << report->dump();
    EXPECT_EQ((*report)["length"], large);
    EXPECT_EQ((*report)["behind"], false) << "the page took the large event and said so";
}

} // namespace
