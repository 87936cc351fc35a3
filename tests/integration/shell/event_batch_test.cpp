// Events in the real web view: every event emitted reaches the page's listeners in order, the
// events of one main-loop turn in one batch, and a listener that throws holds up neither the
// other listeners of its event nor the events after it.
#include <gtest/gtest.h>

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

} // namespace
