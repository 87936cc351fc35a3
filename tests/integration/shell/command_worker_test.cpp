// The inline commands in the real window: one at a time on the command worker, in the order the
// page sent them, with the main loop free meanwhile; the window's clean-up behind them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "engine/state/engine_manager.hpp"
#include "test_window.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;

namespace {

// How long a case waits for a state before it gives up and fails.
constexpr auto kPatience = 30s;

// Chooses which commands the window hands to the command worker: the test's serial_ commands plus
// the real inline commands. Names like plain_step and close_now match neither, so they run on the
// main thread.
bool serial_name(std::string_view name) {
    return name.starts_with("serial_") || is_inline_command(name);
}

// Where and how the stand-in commands ran.
struct Runs {
    // This is captured when the struct is built, so each test must create its Runs on the main
    // thread. ran_on_main and the plain_step check compare against it.
    const std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    // Counts commands currently inside enter/leave. most_active keeps its peak, so a value above 1
    // means two commands overlapped.
    int active = 0;
    int most_active = 0;

    // Logs the entry and the calling thread under one lock and counts the command as active. Each
    // call must be followed by leave, or active stays raised and any later overlap check fails.
    void enter(std::string entry) {
        std::lock_guard lock(mutex);
        most_active = std::max(most_active, ++active);
        log.push_back(std::move(entry));
        threads.push_back(std::this_thread::get_id());
    }
    // Adds to the log without touching active or threads. This lets a command note something
    // mid-run without counting as a new entry.
    void note(std::string entry) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
    }
    void leave() {
        std::lock_guard lock(mutex);
        --active;
    }
    // Reports whether any command logged by enter ran on the thread that built this Runs.
    bool ran_on_main() {
        std::lock_guard lock(mutex);
        return std::find(threads.begin(), threads.end(), main) != threads.end();
    }
};

// The page sends 60 serial_step calls and adds a plain_step after steps 0, 15, 30 and 45. It ends
// with two real inline commands, making 64 + 2 = 66 promises. Promise.all keeps send order in its
// replies, so reply 1 is the plain_step after step 0.
const char* kOrderPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
(async () => {
  const calls = [];
  for (let i = 0; i < 60; i++) {
    calls.push(bridge.invoke("serial_step", { i }));
    if (i % 15 === 0) calls.push(bridge.invoke("plain_step", { i }));
  }
  calls.push(bridge.invoke("get_engine_status", {}));
  calls.push(bridge.invoke("update_comfyui_path", { path: "" }));
  await bridge.invoke("report", { replies: await Promise.all(calls) });
})().catch((e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

TEST(ShellCommandWorker, InlineCommandsRunInOrderOneAtATimeOffTheMainThread) {
    Runs runs;
    std::vector<int> plain_steps;
    EngineManager state;
    test::TestWindow window(kOrderPage);
    // The handler returns false for names it does not know. Branches that fall through to the end
    // have already responded and return true.
    window.commands(
        [&](AppHandle& app, Invocation& invocation) {
            const auto& name = invocation.name;
            if (name == "serial_step") {
                // Only serial_step logs its index here. Any reordering by the worker would
                // therefore show in runs.log.
                runs.enter(std::to_string(test::json_of(invocation).value("i", -1)));
                // Long enough for a step beside it to show.
                for (int i = 0; i < 200; ++i)
                    std::this_thread::yield();
                runs.leave();
                invocation.respond(Reply::success(test::json_of(invocation).value("i", -1)));
            } else if (name == "plain_step") {
                EXPECT_EQ(std::this_thread::get_id(), runs.main)
                    << "other names run where the message arrives";
                plain_steps.push_back(test::json_of(invocation).value("i", -1));
                invocation.respond(Reply::success("plain"));
            } else if (find_command(name)) {
                runs.enter(name);
                runs.leave();
                return dispatch_invoke(app, state, invocation);
            } else {
                return false;
            }
            return true;
        },
        serial_name);
    // run gives back the JSON the page sent to report, or nothing if the page never reported.
    auto report = window.run();
    ASSERT_TRUE(report) << "the page did not report";
    ASSERT_FALSE(report->contains("error")) << report->dump();

    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i)
        expected.push_back(std::to_string(i));
    expected.push_back("get_engine_status");
    expected.push_back("update_comfyui_path");
    // The expected log is the 60 step indexes in send order, then the two real command names. The
    // plain_steps are absent because they never call enter.
    EXPECT_EQ(runs.log, expected);
    EXPECT_EQ(runs.most_active, 1);
    EXPECT_FALSE(runs.ran_on_main());
    // Every entry was recorded on one single thread, and it is not the main one.
    EXPECT_EQ(std::set(runs.threads.begin(), runs.threads.end()).size(), 1u) << "one worker";
    EXPECT_EQ(plain_steps, (std::vector<int>{0, 15, 30, 45}));
    const auto& replies = (*report)["replies"];
    ASSERT_EQ(replies.size(), 66u);
    EXPECT_EQ(replies[0], 0);
    EXPECT_EQ(replies[1], "plain");
    // Index 64 is the get_engine_status reply and index 65 is update_comfyui_path's reply,
    // following the count above.
    EXPECT_EQ(replies[64], "Stopped");
    EXPECT_EQ(replies[65], nullptr);
    // The empty path sent by the page must have reached the state passed to dispatch_invoke.
    EXPECT_EQ(state.comfyui_path->value, std::optional<std::string>(""));
}

const char* kBeatsPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
bridge.invoke("serial_wait_for_beats", { beats: 50 }).then(
  (beats) => bridge.invoke("report", { beats }),
  (e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

// The command waits for the main loop's own timer: on the main thread it would wait in vain.
TEST(ShellCommandWorker, TheMainLoopTurnsWhileAnInlineCommandBlocks) {
    struct Beats {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    } beats;
    // This 1 ms timer is served by the main loop, so count only rises while that loop is free to
    // run.
    const guint timer = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* beats = static_cast<Beats*>(data);
            std::lock_guard lock(beats->mutex);
            ++beats->count;
            beats->changed.notify_all();
            return G_SOURCE_CONTINUE;
        },
        &beats);
    test::TestWindow window(kBeatsPage);
    window.commands(
        [&](AppHandle&, Invocation& invocation) {
            if (invocation.name != "serial_wait_for_beats")
                return false;
            // The command asks for 50 beats past the count it sees at start. turned stays false if
            // the timer stalls for all of kPatience, as it would if this command held the main
            // loop.
            const int wanted = test::json_of(invocation).value("beats", 0);
            std::unique_lock lock(beats.mutex);
            const int start = beats.count;
            const bool turned = beats.changed.wait_for(
                lock, kPatience, [&] { return beats.count >= start + wanted; });
            lock.unlock();
            invocation.respond(Reply::success(turned));
            return true;
        },
        serial_name);
    auto report = window.run();
    // The timer holds a pointer to the local beats. It is removed before any ASSERT can return, so
    // the callback never outlives the struct.
    g_source_remove(timer);
    ASSERT_TRUE(report) << "the page did not report";
    EXPECT_EQ((*report)["beats"], true) << report->dump();
}

// The page leaves a command running and three queued, then the window closes: the clean-up
// waits for all four and runs on the worker, and the window's end does not hang.
const char* kClosePage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
bridge.invoke("serial_block", {});
for (let i = 0; i < 3; i++) bridge.invoke("serial_after", { i });
bridge.invoke("close_now", {});
</script>)html";

TEST(ShellCommandWorker, TheCleanUpNeverOverlapsAnInlineCommand) {
    Runs runs;
    // Guarded by runs.mutex. It is set from the Destroyed window event and waited on by
    // serial_block.
    bool destroying = false;
    std::thread::id cleanup_thread;
    int active_at_cleanup = -1;
    test::TestWindow window(kClosePage);
    window.commands(
        [&](AppHandle&, Invocation& invocation) {
            const auto& name = invocation.name;
            if (name == "serial_block") {
                runs.enter("block");
                // This blocks the worker until the window reports Destroyed. Meanwhile the three
                // serial_after calls sit queued behind it.
                std::unique_lock lock(runs.mutex);
                const bool closed =
                    runs.changed.wait_for(lock, kPatience, [&] { return destroying; });
                lock.unlock();
                runs.note(closed ? "block ends after the close" : "block gave up");
                runs.leave();
            } else if (name == "serial_after") {
                runs.enter("after " + std::to_string(test::json_of(invocation).value("i", -1)));
                runs.leave();
            } else if (name == "close_now") {
                // close_now is not a serial_ name, so it runs on the main thread while
                // serial_block is still waiting on the worker.
                window.close();
            } else {
                return false;
            }
            invocation.respond(Reply::success(nullptr));
            return true;
        },
        serial_name);
    // The Destroyed event wakes the blocked command. Without it, the command would wait the full
    // kPatience and log "block gave up".
    window.builder().on_window_event([&](std::string_view, shell::WindowEvent event) {
        if (event != shell::WindowEvent::Destroyed)
            return;
        std::lock_guard lock(runs.mutex);
        destroying = true;
        runs.changed.notify_all();
    });
    // The clean-up records how many commands were active and which thread ran it. It then logs
    // itself like a command, so any overlap would raise most_active.
    window.builder().on_window_destroyed([&] {
        {
            std::lock_guard lock(runs.mutex);
            active_at_cleanup = runs.active;
            cleanup_thread = std::this_thread::get_id();
        }
        runs.enter("cleanup");
        runs.leave();
    });
    window.run();

    // The clean-up must come after the blocked command and all three queued ones.
    EXPECT_EQ(runs.log, (std::vector<std::string>{"block", "block ends after the close", "after 0",
                                                  "after 1", "after 2", "cleanup"}));
    EXPECT_EQ(active_at_cleanup, 0);
    EXPECT_NE(cleanup_thread, runs.main);
    EXPECT_EQ(runs.most_active, 1);
}

} // namespace
