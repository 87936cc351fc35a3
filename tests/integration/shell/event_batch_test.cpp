// Events in the real web view: every event emitted reaches the page's listeners in order, the
// events of one main-loop turn in one batch, and a listener that throws holds up neither the
// other listeners of its event nor the events after it.
#include <gtest/gtest.h>

#include "events/event_batch.hpp"
#include "test_window.hpp"

using namespace ombrevia;

namespace {

constexpr int kOnMain = 1000;
constexpr int kFromWorker = 20000;

// A microtask queued at a batch's first event runs once the batch's script has ended: the
// events counted until then came in one batch.
const char* kPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
const total = @TOTAL@;
(async () => {
  const throwing = [], other = [], batches = [];
  let inBatch = 0;
  const counted = () => {
    if (inBatch++ === 0) queueMicrotask(() => { batches.push(inBatch); inBatch = 0; });
  };
  let mainCame, allCame;
  const onMain = new Promise((resolve) => (mainCame = resolve));
  const all = new Promise((resolve) => (allCame = resolve));
  const stops = await Promise.all([
    bridge.listen("burst", (e) => {
      throwing.push(e.payload);
      if (e.payload === 500) throw new Error("a listener that throws");
    }),
    bridge.listen("burst", (e) => {
      other.push(e.event + ":" + e.payload);
      counted();
      if (other.length === @ON_MAIN@) mainCame();
      if (other.length === total) allCame();
    }),
  ]);
  await bridge.invoke("emit_on_main", { count: @ON_MAIN@ });
  await onMain;
  await bridge.invoke("emit_from_worker", { from: @ON_MAIN@, count: @FROM_WORKER@ });
  await all;
  stops.forEach((stop) => stop());
  const inOrder = (xs, form) => xs.length === total && xs.every((x, i) => x === form(i));
  await bridge.invoke("report", {
    throwing: inOrder(throwing, (i) => i),
    other: inOrder(other, (i) => "burst:" + i),
    batches,
  });
})().catch((e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

std::string page() {
    std::string text = kPage;
    auto put = [&](std::string_view name, int value) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), std::to_string(value));
    };
    put("@TOTAL@", kOnMain + kFromWorker);
    put("@ON_MAIN@", kOnMain);
    put("@FROM_WORKER@", kFromWorker);
    return text;
}

TEST(ShellEvents, ArriveInOrderInBatchesPastAThrowingListener) {
    test::TestWindow window(page());
    window.commands([](AppHandle& app, Invocation& invocation) {
        const auto& args = test::json_of(invocation);
        if (invocation.name == "emit_on_main") {
            // All within one turn of the main loop: one batch.
            for (int i = 0; i < args.value("count", 0); ++i)
                app.emit("burst", i);
        } else if (invocation.name == "emit_from_worker") {
            const int from = args.value("from", 0), count = args.value("count", 0);
            // As the engine relay does: a commentary the page does not listen to, then the
            // message.
            app.runtime().spawn([&app, from, count] {
                for (int i = from; i < from + count; ++i) {
                    app.emit("aside", "commentary " + std::to_string(i));
                    app.emit("burst", i);
                }
            });
        } else {
            return false;
        }
        invocation.respond(Reply::success(nullptr));
        return true;
    });
    auto report = window.run();
    ASSERT_TRUE(report) << "the page did not report";
    ASSERT_FALSE(report->contains("error")) << report->dump();
    EXPECT_EQ((*report)["throwing"], true);
    EXPECT_EQ((*report)["other"], true);
    const auto& batches = (*report)["batches"];
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches[0], kOnMain) << "the events of one turn come in one batch";
    int delivered = 0;
    for (const auto& batch : batches)
        delivered += batch.get<int>();
    EXPECT_EQ(delivered, kOnMain + kFromWorker);
}

// The events of one script, as the page receives them.
nlohmann::json events_of(const std::string& script) {
    const std::string_view opening = "window.__ombrevia_events(", closing = ");";
    EXPECT_TRUE(script.starts_with(opening) && script.ends_with(closing)) << script;
    return nlohmann::json::parse(
        script.substr(opening.size(), script.size() - opening.size() - closing.size()));
}

TEST(EventBatch, SplitsIntoScriptsOfBoundedSizeInOrder) {
    constexpr std::size_t limit = 200;
    shell::EventBatch batch(limit);
    nlohmann::json sent = nlohmann::json::array();
    auto add = [&](const std::string& name, const nlohmann::ordered_json& payload) {
        batch.add(shell::encode_event(name, payload));
        sent.push_back(name);
        sent.push_back(nlohmann::json::parse(payload.dump()));
    };
    for (int i = 0; i < 12; ++i)
        add("small", i);
    add("large", std::string(3 * limit, 'x'));
    add("after", nlohmann::ordered_json{{"text", "é \" \u2028"}});
    const auto scripts = batch.take();
    ASSERT_GT(scripts.size(), 2u);
    nlohmann::json received = nlohmann::json::array();
    for (const auto& script : scripts) {
        const auto events = events_of(script);
        EXPECT_TRUE(script.size() <= limit || events.size() == 2) << "only a lone event is larger";
        for (const auto& part : events)
            received.push_back(part);
    }
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(batch.take().empty());
}

// A flood of events whose listener is slow: every event arrives, in order, and the page's other
// tasks (drawing among them) get their turn while it works through them.
const char* kSlowPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
(async () => {
  const seen = [];
  let otherTaskRan = null;
  let allCame;
  const all = new Promise((resolve) => (allCame = resolve));
  await bridge.listen("slow", (e) => {
    if (seen.length === 0) setTimeout(() => (otherTaskRan = seen.length), 0);
    const until = performance.now() + 1;
    while (performance.now() < until) {}
    seen.push(e.payload.n);
    if (seen.length === @COUNT@) allCame();
  });
  await bridge.invoke("flood", {});
  await all;
  await bridge.invoke("report", { inOrder: seen.every((n, i) => n === i), seen: seen.length, otherTaskRan });
})().catch((e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

TEST(ShellEvents, AFloodWithASlowListenerLeavesRoomForOtherTasks) {
    constexpr int count = 300;
    std::string page = kSlowPage;
    page.replace(page.find("@COUNT@"), 7, std::to_string(count));
    test::TestWindow window(page);
    window.commands([](AppHandle& app, Invocation& invocation) {
        if (invocation.name != "flood")
            return false;
        // All queued within one turn of the main loop, in many scripts.
        for (int i = 0; i < count; ++i)
            app.emit("slow", nlohmann::ordered_json{{"n", i}, {"pad", std::string(2000, 'p')}});
        invocation.respond(Reply::success(nullptr));
        return true;
    });
    auto report = window.run();
    ASSERT_TRUE(report) << "the page did not report";
    ASSERT_FALSE(report->contains("error")) << report->dump();
    EXPECT_EQ((*report)["seen"], count);
    EXPECT_EQ((*report)["inOrder"], true);
    // 300 ms of listener work, handed out in slices of a few milliseconds.
    ASSERT_TRUE((*report)["otherTaskRan"].is_number()) << report->dump();
    EXPECT_LT((*report)["otherTaskRan"].get<int>(), count / 2) << report->dump();
}

} // namespace
