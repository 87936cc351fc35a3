// Prints how long the stop routine takes with nothing to stop and with a running engine tree of
// three processes, how fast the relay forwards a flood of small WebSocket messages to the event
// queue (the back end's part of the way to the page), and how much memory the output relay takes
// for one line of 200 MiB without a line end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/measure_line.hpp"
#include "engine/client/ws_relay.hpp"
#include "engine/process/engine_output_relay.hpp"
#include "engine/process/engine_start.hpp"
#include "engine/process/engine_stop.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "integration/engine_test_support.hpp"
#include "platform/process_tree.hpp"

using namespace ombrevia;
using Clock = std::chrono::steady_clock;

namespace {

// An event queue like the window's: every event kept, in order, under one lock.
class QueueApp : public AppHandle {
  public:
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        queue_.push_back({event, payload});
        if (event == "comfyui-ws-message") {
            if (messages_ == 0)
                first_ = Clock::now();
            last_ = Clock::now();
            ++messages_;
        }
    }
    Result<std::filesystem::path> app_data_dir() const override { return Err{"none"}; }
    Runtime& runtime() override { return runtime_; }

    std::size_t messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    double seconds_between_first_and_last() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration<double>(last_ - first_).count();
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> queue_;
    std::size_t messages_ = 0;
    Clock::time_point first_, last_;
    Runtime runtime_{2};
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Printed at the end: the engine's console lines would bury them.
struct Measure {
    std::string name;
    std::vector<double> values;
    std::string unit, goal;
    bool met;
};

Measure within(const char* name, std::vector<double> ms, double goal_ms) {
    char goal[80];
    std::snprintf(goal, sizeof goal, "goal < %.0f ms (max)", goal_ms);
    const bool met = !ms.empty() && bench::max_of(ms) < goal_ms;
    return {name, std::move(ms), "ms", goal, met};
}

Measure stop_with_nothing_to_stop() {
    QueueApp app;
    EngineManager state;
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
        const auto t = Clock::now();
        (void)kill_comfyui_processes(app, state);
        ms.push_back(ms_since(t));
    }
    return within("stop routine, nothing to stop (30 runs)", ms, 20);
}

Measure stop_with_engine_tree() {
    test::TempDir dir;
    const auto root = test::make_engine_tree_root(dir.path);
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        QueueApp app;
        EngineManager state;
        update_comfyui_path(state, root.string());
        std::filesystem::remove(root / "ComfyUI" / "children.txt");
        if (!start_comfyui(app, state, std::nullopt, {{61, std::chrono::milliseconds(50)}}) ||
            !test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }) ||
            !test::wait_for(
                [&] { return std::filesystem::exists(root / "ComfyUI" / "children.txt"); })) {
            return within("stop routine, running engine tree of 3: the tree did not come up", {},
                          200);
        }
        const auto t = Clock::now();
        (void)kill_comfyui_processes(app, state);
        ms.push_back(ms_since(t));
        // Let the output relays see their pipes close before the handle goes.
        test::wait_for([&] { return test::processes_naming(root).empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return within("stop routine, running engine tree of 3 (5 runs)", ms, 200);
}

// Each run is a relay of its own, whose new connection the engine answers with the flood.
Measure relay_throughput() {
    constexpr int kFlood = 10000;
    constexpr int kRuns = 5;
    Measure measure{"relay, test engine WebSocket flood to the event queue (5 runs of 10000)",
                    {},
                    "msg/s",
                    "goal >= 20000 msg/s (median)",
                    false};
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"WS_FLOOD", kFlood}});
    platform::SpawnRequest request;
    request.program = (root / "python_embeded" / "python.exe").string();
    request.args = {"-s", "main.py"};
    request.working_dir = root / "ComfyUI";
    request.pipe_output = true;
    request.own_process_group = true;
    auto engine = platform::spawn_process(request);
    if (!engine || !test::wait_for_port(kEnginePort, true, std::chrono::seconds(20))) {
        measure.name += ": the test engine did not come up";
        return measure;
    }
    // Its log is not wanted: nobody reads it.
    engine->take_stdout();
    engine->take_stderr();
    bool all = true;
    for (int run = 0; run < kRuns; ++run) {
        QueueApp app;
        run_ws_client(app, std::make_shared<RelaySlot>());
        // The status message first, then the flood.
        const bool heard =
            test::wait_for([&] { return app.messages() >= kFlood + 1; }, std::chrono::seconds(60));
        all = all && heard && app.messages() == kFlood + 1;
        measure.values.push_back(kFlood / app.seconds_between_first_and_last());
    }
    platform::kill_process_tree(engine->pid());
    engine->wait();
    measure.met = all && bench::median_of(measure.values) >= 20000;
    if (!all)
        measure.name += ", some messages missing";
    return measure;
}

// Keeps no event: what the relay itself holds is what is measured.
class CountingApp : public AppHandle {
  public:
    void emit(const std::string&, const nlohmann::ordered_json& payload) override {
        ++lines;
        if (payload.is_string() && payload.get_ref<const std::string&>() == "later line")
            later_at = Clock::now();
    }
    Result<std::filesystem::path> app_data_dir() const override { return Err{"none"}; }
    Runtime& runtime() override { return runtime_; }

    std::atomic<std::size_t> lines{0};
    std::atomic<Clock::time_point> later_at{};

  private:
    Runtime runtime_{1};
};

double resident_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// One 200 MiB line without a line end, then a short one: the relay's resident memory grows by
// its bound, not by the line, and the short line follows the long one's last part at once.
Measure long_output_line() {
    constexpr std::size_t kLine = std::size_t{200} << 20;
    CountingApp app;
    int fds[2];
    if (::pipe(fds) != 0)
        return {"output relay, a 200 MiB line: no pipe", {}, "MiB", "", false};
    // The parts would fill the bench's own log.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    const double before = resident_mib();
    std::atomic<bool> done{false};
    std::atomic<double> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_mib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Clock::time_point written;
    std::thread writer([&] {
        const std::string chunk(64 << 10, 'x');
        for (std::size_t sent = 0; sent < kLine; sent += chunk.size())
            if (::write(fds[1], chunk.data(), chunk.size()) < 0)
                break;
        const std::string later = "\nlater line\n";
        (void)!::write(fds[1], later.data(), later.size());
        written = Clock::now();
        ::close(fds[1]);
    });
    relay_engine_stdout(app, platform::UniqueFd(fds[0]));
    writer.join();
    done = true;
    sampler.join();
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    const double growth = peak - before;
    const double held_ms =
        std::chrono::duration<double, std::milli>(app.later_at.load() - written).count();
    char name[160];
    std::snprintf(name, sizeof name,
                  "output relay, one 200 MiB line without a line end: resident growth "
                  "(%zu lines, the next line %.0f ms after it was written)",
                  app.lines.load(), held_ms);
    return {name, {growth}, "MiB", "goal < 16 MiB", app.lines == 201 && growth < 16};
}

} // namespace

int main() {
    if (test::port_answers(kEnginePort)) {
        std::printf("port 8188 is taken by another program\n");
        return 1;
    }
    const std::vector<Measure> measures = {stop_with_nothing_to_stop(), stop_with_engine_tree(),
                                           relay_throughput(), long_output_line()};
    std::printf("\n");
    for (const auto& m : measures) {
        bench::print_measure(m.name,
                             bench::spread(m.values, m.unit.c_str(), m.unit == "ms" ? 2 : 0), "",
                             m.goal + ": " + bench::verdict(m.met));
    }
    return 0;
}
