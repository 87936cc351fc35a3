/*
 * Floods the page with "comfyui-ws-message" events and measures memory while it does. The page
 * counts each message, checks that the values rise by one, keeps a ring of log lines and spends
 * load.work steps per message, and reports once a "flood_done" message comes. Its "start_flood"
 * command starts the Python flood engine on a runtime thread, waits for its port, starts
 * MemoryWatch on the web processes and runs the relay client. MemoryWatch samples on a thread of
 * its own; past kFloodGrowthLimitKib it kills the engine and has the main loop close the window,
 * so run_ws_flood returns a cut-short outcome with its report, peaks and any error.
 */
#include "ws_flood_scenario.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/client/ws_relay.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "support/process_memory.hpp"
#include "support/processes.hpp"
#include "test_window.hpp"

namespace ombrevia::test {

namespace {

// Each message costs the listener a log line and FloodLoad::work steps of work, as the real page's
// log and views cost it more.
const char* kPage = R"html(<!doctype html><meta charset="utf-8"><script>
const bridge = window.ombrevia;
(async () => {
  let received = 0, next = 1, outOfOrder = 0, first = 0, last = 0, kept = 0;
  let work = 0;
  const lines = new Array(1000);
  let finished;
  const done = new Promise((resolve) => (finished = resolve));
  await bridge.listen("comfyui-ws-message", (e) => {
    const message = e.payload;
    if (message.type === "flood_done") {
      finished(message.data);
      return;
    }
    if (received++ === 0) first = performance.now();
    last = performance.now();
    if (message.data.value !== next) outOfOrder++;
    next = message.data.value + 1;
    lines[kept++ % lines.length] = `${new Date().toISOString()} progress ${message.data.value}: ${JSON.stringify(message)}`;
    for (let i = 0; i < @WORK@; i++) work = (work * 31 + i * message.data.value) | 0;
  });
  await bridge.invoke("start_flood", {});
  const sent = await done;
  await bridge.invoke("report", { received, outOfOrder, sent, ms: last - first, kept, work });
})().catch((e) => bridge.invoke("report", { error: String(e) }));
</script>)html";

constexpr auto kSamplePeriod = std::chrono::milliseconds(50);

// Samples the resident memory of this process and of the web processes until stopped; past the
// limit it calls over_limit once.
class MemoryWatch {
  public:
    // outcome must outlive the watch; over_limit runs on the watch thread, not the main thread.
    MemoryWatch(FloodOutcome& outcome, std::function<void()> over_limit)
        : outcome_(outcome), over_limit_(std::move(over_limit)) {}
    ~MemoryWatch() { stop(); }

    void start(std::vector<pid_t> web) {
        web_ = std::move(web);
        // Each peak starts at its start value, so a reading below the start never lowers it.
        outcome_.program_start_kib = outcome_.program_peak_kib = resident_kib(::getpid());
        outcome_.web_start_kib = outcome_.web_peak_kib = web_kib();
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { run(); });
    }
    // stopped_ is set under the mutex, so the sampling thread cannot miss it between its check and
    // its wait.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::size_t web_kib() const {
        std::size_t total = 0;
        for (pid_t pid : web_)
            total += resident_kib(pid);
        return total;
    }
    void run() {
        std::unique_lock lock(mutex_);
        // The predicate ends the wait at once on stop; a timeout with stopped_ still false takes
        // one sample, about every 50 ms.
        while (!wake_.wait_for(lock, kSamplePeriod, [this] { return stopped_; })) {
            outcome_.program_peak_kib =
                std::max(outcome_.program_peak_kib, resident_kib(::getpid()));
            outcome_.web_peak_kib = std::max(outcome_.web_peak_kib, web_kib());
            // cut_short makes over_limit fire once, while sampling goes on until stop.
            if (!outcome_.cut_short && (outcome_.program_growth_kib() > kFloodGrowthLimitKib ||
                                        outcome_.web_growth_kib() > kFloodGrowthLimitKib)) {
                outcome_.cut_short = true;
                outcome_.seconds_to_limit =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started_)
                        .count();
                // Runs with mutex_ held, so over_limit must not call stop.
                over_limit_();
            }
        }
    }

    FloodOutcome& outcome_;
    std::function<void()> over_limit_;
    std::vector<pid_t> web_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

// Integer division: 1500 KiB shows as "1".
std::string mib(std::size_t kib) {
    return std::to_string(kib / 1024);
}

} // namespace

std::string FloodOutcome::memory_text() const {
    std::string text = "program " + mib(program_peak_kib) + " MiB at most (+" +
                       mib(program_growth_kib()) + "), web process " + mib(web_peak_kib) +
                       " MiB at most (+" + mib(web_growth_kib()) + ")";
    if (cut_short) {
        char when[64];
        // One decimal: 12.34 s shows as ", past the limit after 12.3 s".
        std::snprintf(when, sizeof when, ", past the limit after %.1f s", seconds_to_limit);
        text += when;
    }
    return text;
}

FloodOutcome run_ws_flood(const FloodLoad& load) {
    FloodOutcome outcome;
    // The safety limit only: the page reports once the flood's last message has come.
    std::string page = kPage;
    // The number replaces @WORK@ inside the script: a work of 200 gives 200 loop steps per
    // message.
    page.replace(page.find("@WORK@", page.find("<script>")), 6, std::to_string(load.work));
    // Three times the flood's length plus two minutes: a 60 s flood allows 300 s.
    TestWindow window(page, load.length * 3 + std::chrono::seconds(120));
    // Written on the runtime thread and read on the watch and main threads; exchange(-1) lets only
    // the first caller of end_engine kill it.
    std::atomic<pid_t> engine{-1};
    auto end_engine = [&engine] {
        if (pid_t pid = engine.exchange(-1); pid > 0) {
            ::kill(pid, SIGKILL);
            child_ended(pid, std::chrono::seconds(10));
        }
    };
    MemoryWatch watch(outcome, [&window, &end_engine] {
        end_engine();
        // GTK widgets belong to the main thread, so the close is posted there at high priority
        // rather than done on the watch thread.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                static_cast<TestWindow*>(data)->close();
                return G_SOURCE_REMOVE;
            },
            &window, nullptr);
    });
    window.commands([&](AppHandle& app, Invocation& invocation) {
        if (invocation.name != "start_flood")
            return false;
        // Captures by reference: load, outcome, watch and engine live until run_ws_flood returns,
        // after window.run.
        app.runtime().spawn([&, respond = invocation.respond] {
            const std::string script =
                std::string(OMB_SOURCE_DIR) + "/tests/support/ws_flood_engine.py";
            engine = spawn_process({"python3", script, "--rate", std::to_string(load.rate),
                                    "--seconds", std::to_string(load.length.count())});
            // A failed spawn or a port still shut after 30 s rejects the page's invoke, so the
            // page reports an error.
            if (engine <= 0 || !wait_for_port(kEnginePort, true, std::chrono::seconds(30))) {
                outcome.error = "the flood engine did not open its port";
                respond(Reply::failure(outcome.error));
                return;
            }
            // Sampling begins only once the engine listens, so the start values include the loaded
            // page and the engine.
            watch.start(descendants_named("WebKitWebProcess"));
            run_ws_client(app, std::make_shared<RelaySlot>());
            // The page's invoke resolves only after run_ws_client returns.
            respond(Reply::success(nullptr));
        });
        return true;
    });
    outcome.report = window.run();
    // Joins the sampling thread before outcome is returned; end_engine then kills an engine still
    // running.
    watch.stop();
    end_engine();
    return outcome;
}

} // namespace ombrevia::test
