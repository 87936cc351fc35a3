// Replies that come after the page has been quiet for longer than WebKit keeps its script context
// unused, as a long setup or a stalled download's time-out answers: after a log flood,
// as a value, a large reply in parts and an error, each followed at once by a burst of inline
// calls; then one whose page was reloaded before it came. The window must live through them all
// and every reply must arrive whole. The least of them, one late value and its burst, runs again
// under valgrind with WebKit's own allocator off (ShellReplyLifetimeMemcheck): a reply made in a
// context WebKit has let go shows there as a read of freed memory in WebKit's string table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_window.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;

namespace {

// WebKit 2.50 lets its script context go after 10 s without use.
constexpr auto kQuiet = 12s;
constexpr int kLargeLength = 3 << 20;

// The page keeps its progress in session storage, which outlives its reload.
const char* kPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
const LINES = @LINES@, KINDS = @KINDS@, RELOAD = @RELOAD@;
const saved = JSON.parse(sessionStorage.getItem("stress") || '{"results":{}}');
const save = () => sessionStorage.setItem("stress", JSON.stringify(saved));
const outcome = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err: String(err) }));

// Before the late task goes quiet, its log lines stream in as events.
async function lateWithLines(kind) {
  let lines = 0, allCame;
  const all = new Promise((resolve) => (allCame = resolve));
  const stop = await bridge.listen("line", () => { if (++lines === LINES) allCame(); });
  const reply = await outcome(bridge.invoke("late_task", { kind }));
  // A reply may overtake the last events sent before it.
  await all;
  stop();
  return { reply, lines };
}

async function burst() {
  const calls = Array.from({ length: 40 }, (_, i) => bridge.invoke("serial_echo", { i }));
  calls.push(bridge.invoke("large_echo", { length: 700000 }));
  const replies = await Promise.all(calls);
  return replies.slice(0, 40).every((r, i) => r.i === i) && replies[40].length === 700000;
}

(async () => {
  const results = saved.results;
  if (!saved.reloaded) {
    for (const kind of KINDS) {
      const { reply, lines } = await lateWithLines(kind);
      const shown = reply.ok !== undefined && typeof reply.ok === "string"
        ? { length: reply.ok.length, whole: reply.ok === "x".repeat(reply.ok.length) } : reply;
      results[kind] = { reply: shown, lines, burst: await burst() };
    }
    if (!RELOAD) return bridge.invoke("report", results);
    // A late reply whose page has gone: the back end says when it answered into the void.
    saved.reloaded = true;
    save();
    bridge.invoke("late_task", { kind: "value", then: "answered" }).catch(() => {});
    location.reload();
    return;
  }
  await new Promise((resolve) => bridge.listen("answered", resolve));
  results.after_reload = { burst: await burst() };
  await bridge.invoke("report", results);
})().catch((e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

struct Stress {
    int lines;
    std::vector<std::string> kinds;
    bool reload;
};

void put(std::string& text, std::string_view name, const std::string& value) {
    text.replace(text.find(name), name.size(), value);
}

// The page's results, or nullopt when the window ended before it reported.
std::optional<nlohmann::json> run_stress(const Stress& stress) {
    std::string page = kPage;
    put(page, "@LINES@", std::to_string(stress.lines));
    put(page, "@KINDS@", nlohmann::json(stress.kinds).dump());
    put(page, "@RELOAD@", stress.reload ? "true" : "false");
    const int lines = stress.lines;
    test::TestWindow window(page, 10min);
    window.commands(
        [&](AppHandle& app, Invocation& invocation) {
            const auto& args = test::json_of(invocation);
            const auto& name = invocation.name;
            if (name == "late_task") {
                app.runtime().spawn([&app, args, lines, respond = invocation.respond] {
                    for (int i = 0; i < lines; ++i)
                        app.emit("line", "engine output line " + std::to_string(i));
                    // Scripts the shell runs in the page keep WebKit's context in use: the
                    // quiet comes after the flood.
                    std::this_thread::sleep_for(kQuiet);
                    const std::string kind = args.value("kind", "");
                    if (kind == "large")
                        respond(Reply::success(std::string(kLargeLength, 'x')));
                    else if (kind == "fail")
                        respond(Reply::failure("Download failed: the server stopped sending"));
                    else
                        respond(Reply::success(lines));
                    if (args.contains("then"))
                        app.emit(args.value("then", ""), nullptr);
                });
            } else if (name == "serial_echo") {
                invocation.respond(Reply::success(args));
            } else if (name == "large_echo") {
                invocation.respond(Reply::success(std::string(args.value("length", 0), 'y')));
            } else {
                return false;
            }
            return true;
        },
        [](std::string_view name) { return name.starts_with("serial_"); });
    return window.run();
}

nlohmann::json late(const nlohmann::json& reply, int lines) {
    return {{"reply", reply}, {"lines", lines}, {"burst", true}};
}

TEST(ShellReplyLifetime, LateRepliesBesideBurstsFloodsPartsAndAReload) {
    constexpr int lines = 3000;
    const auto report = run_stress({lines, {"value", "large", "fail"}, true});
    ASSERT_TRUE(report) << "the page did not report: the window ended early";
    ASSERT_FALSE(report->contains("error")) << report->dump();
    const nlohmann::json expected = {
        {"value", late({{"ok", lines}}, lines)},
        {"large", late({{"length", kLargeLength}, {"whole", true}}, lines)},
        {"fail", late({{"err", "Download failed: the server stopped sending"}}, lines)},
        {"after_reload", {{"burst", true}}},
    };
    EXPECT_EQ(*report, expected) << report->dump();
}

// What memcheck runs: the one quiet spell and the reply after it that the fault needs.
TEST(ShellReplyLifetime, ALateReplyAndTheBurstAfterIt) {
    constexpr int lines = 100;
    const auto report = run_stress({lines, {"value"}, false});
    ASSERT_TRUE(report) << "the page did not report: the window ended early";
    EXPECT_EQ(*report, nlohmann::json({{"value", late({{"ok", lines}}, lines)}})) << report->dump();
}

} // namespace
