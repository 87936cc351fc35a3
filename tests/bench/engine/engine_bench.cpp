// Prints how long the stop routine takes with nothing to stop and with a running engine tree of
// three processes, and how fast the relay forwards a flood of small WebSocket messages.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/engine_endpoint.hpp"
#include "engine/engine_manager.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "engine/ws_relay.hpp"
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

std::string figure(const char* what, std::vector<double> ms, double goal) {
    std::sort(ms.begin(), ms.end());
    char line[200];
    std::snprintf(line, sizeof line, "%-42s median %7.2f ms  max %7.2f ms  (goal < %.0f ms) %s\n",
                  what, ms[ms.size() / 2], ms.back(), goal, ms.back() < goal ? "ok" : "MISSED");
    return line;
}

std::string stop_with_nothing_to_stop() {
    QueueApp app;
    EngineManager state;
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
        const auto t = Clock::now();
        (void)kill_comfyui_processes(app, state);
        ms.push_back(ms_since(t));
    }
    return figure("stop, nothing to stop (30 runs)", ms, 20);
}

std::string stop_with_engine_tree() {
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
            return "the engine tree did not come up\n";
        }
        const auto t = Clock::now();
        (void)kill_comfyui_processes(app, state);
        ms.push_back(ms_since(t));
        // Let the output relays see their pipes close before the handle goes.
        test::wait_for([&] { return test::processes_naming(root).empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return figure("stop, running engine tree of 3 (5 runs)", ms, 200);
}

std::string relay_throughput() {
    constexpr int kFlood = 10000;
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
        return "the test engine did not come up\n";
    }
    // Its log is not wanted: nobody reads it.
    engine->take_stdout();
    engine->take_stderr();
    char line[200];
    {
        QueueApp app;
        run_ws_client(app);
        const bool all =
            test::wait_for([&] { return app.messages() >= kFlood + 1; }, std::chrono::seconds(60));
        const double seconds = app.seconds_between_first_and_last();
        const double rate = kFlood / seconds;
        std::snprintf(line, sizeof line,
                      "%-42s %zu msgs in %.3f s = %.0f msg/s (goal >= 20000) %s\n",
                      "relay, test engine flood to event queue", app.messages() - 1, seconds, rate,
                      all && rate >= 20000 ? "ok" : "MISSED");
    }
    platform::kill_process_tree(engine->pid());
    engine->wait();
    return line;
}

} // namespace

int main() {
    if (test::port_answers(kEnginePort)) {
        std::printf("port 8188 is taken by another program\n");
        return 1;
    }
    // Printed at the end: the engine's console lines would bury them.
    const std::string figures =
        stop_with_nothing_to_stop() + stop_with_engine_tree() + relay_throughput();
    std::printf("\n%s", figures.c_str());
    return 0;
}
