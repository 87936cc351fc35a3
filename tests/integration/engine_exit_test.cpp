#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "commands/engine_cleanup_on_close.hpp"
#include "engine/process/engine_start.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"
#include "support/process_tracer.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kPollError = "[Engine Poll Error] Connection failed: ";
constexpr const char* kNoCuda = "AssertionError: Torch not compiled with CUDA enabled";

const GpuInfo kNoNvidia{"Other/CPU", "ComfyUI_windows_portable_cpu.7z"};
const GpuInfo kRtx{"NVIDIA GeForce RTX 4090", "ComfyUI_windows_portable_nvidia.7z"};

pid_t stored_pid(EngineManager& state) {
    std::lock_guard lock(state.process->mutex);
    return state.process->value ? state.process->value->pid() : -1;
}

// The health check and the exit watch each keep the status cell while they can still report;
// once only the manager holds it, nothing more can come from the launch.
bool launch_quiet(EngineManager& state) {
    return state.status.use_count() == 1;
}

// Index of the first event with that name and payload, or the number of events.
std::size_t index_of(const std::vector<test::RecordedEvent>& events, const std::string& name,
                     const nlohmann::ordered_json& payload) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].name == name && events[i].payload == payload)
            return i;
    return events.size();
}

std::size_t poll_lines_from(const std::vector<test::RecordedEvent>& events, std::size_t from) {
    std::size_t n = 0;
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].name == "engine-stdout" &&
            events[i].payload.get<std::string>().rfind(kPollError, 0) == 0)
            ++n;
    return n;
}

std::vector<std::string> engine_argv() {
    const auto stats = json::parse(test::http_get(kEnginePort, "/system_stats"));
    return stats["system"]["argv"].get<std::vector<std::string>>();
}

class EngineExit : public test::EngineTest {
  protected:
    // The test engine launched from a fresh root and Running; its pid, or -1.
    pid_t start_running(const test::TempDir& dir) {
        update_comfyui_path(state, test::make_engine_root(dir.path).string());
        if (!start_comfyui(app, state, std::nullopt, {{61, 100ms}, kRtx}) ||
            !test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }))
            return -1;
        return stored_pid(state);
    }
};

TEST_F(EngineExit, ACpuBuildWithoutAnNvidiaAdapterGetsCpuAndComesUp) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"CPU_ONLY", 1}});
    update_comfyui_path(state, root.string());

    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{61, 100ms}, kNoNvidia}));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));
    const auto argv = engine_argv();
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
              (std::vector<std::string>{"--cpu", "--disable-smart-memory"}));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Running"}));
    EXPECT_EQ(test::count_lines_with(app, "engine-stderr", kNoCuda), 0u);
}

// The CPU build on an NVIDIA adapter cannot start: its exit is the verdict, at once, with the
// engine's last line, and its health check says nothing more.
TEST_F(EngineExit, AnEngineThatCannotStartIsReportedAtItsExitWithItsLastLine) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"CPU_ONLY", 1}});
    update_comfyui_path(state, root.string());

    // Probing once a second, the 61 probes would take a minute; the failure bound is well short.
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{61, 1000ms}, kRtx}));
    const pid_t pid = stored_pid(state);
    ASSERT_GT(pid, 0);
    const auto failed = EngineStatus::error(
        std::string("ComfyUI exited with status 1 during start-up: ") + kNoCuda);
    ASSERT_TRUE(test::wait_for([&] { return get_engine_status(state) == failed; }, 30s))
        << to_json(get_engine_status(state)).dump();
    ASSERT_TRUE(test::wait_for([&] { return launch_quiet(state); }));

    const auto events = app.events();
    const std::size_t verdict = index_of(events, "engine-status-changed", to_json(failed));
    ASSERT_LT(verdict, events.size());
    EXPECT_LT(index_of(events, "engine-stderr", kNoCuda), verdict);
    EXPECT_LT(poll_lines_from(events, 0), 61u);
    EXPECT_EQ(poll_lines_from(events, verdict), 0u);
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", to_json(failed)}));
    // Taken out of the cell and reaped: no zombie is left.
    EXPECT_EQ(stored_pid(state), -1);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST_F(EngineExit, AnEngineKilledWhileRunningTurnsTheStatusToErrorAtOnce) {
    test::TempDir dir;
    const pid_t pid = start_running(dir);
    ASSERT_GT(pid, 0);

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(test::wait_for(
        [&] { return get_engine_status(state).kind == EngineStatus::Kind::Error; }, 2s));
    const EngineStatus status = get_engine_status(state);
    EXPECT_TRUE(status.message.starts_with("ComfyUI was ended by signal 9")) << status.message;
    EXPECT_EQ(status.message.find("during start-up"), std::string::npos) << status.message;
    ASSERT_TRUE(test::wait_for([&] { return launch_quiet(state); }));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Running", to_json(status)}));
    EXPECT_EQ(stored_pid(state), -1);
}

// A stop while the engine is still starting ends that launch's health check: nothing of it
// comes later, not even when something opens the port.
TEST_F(EngineExit, AStopDuringStartingSilencesThatHealthCheck) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"DELAY", 60}});
    update_comfyui_path(state, root.string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{61, 100ms}, kRtx}));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "engine-stdout", kPollError) >= 2; }));
    ASSERT_EQ(get_engine_status(state), EngineStatus::starting());

    ASSERT_TRUE(stop_comfyui(app, state));
    const std::size_t stopped_at = app.events().size();
    test::OwnListener port(kEnginePort);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(test::wait_for([&] { return launch_quiet(state); }));

    const auto events = app.events();
    EXPECT_EQ(events[stopped_at - 1].payload, "Stopped");
    EXPECT_EQ(poll_lines_from(events, stopped_at), 0u);
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Stopped"}));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
}

// The window-destroyed clean-up takes the launch like a stop: its end is no exit to report.
TEST_F(EngineExit, TheWindowDestroyedCleanUpIsNotReportedAsAnExit) {
    test::TempDir dir;
    const pid_t pid = start_running(dir);
    ASSERT_GT(pid, 0);

    on_window_destroyed(state);
    EXPECT_TRUE(test::child_ended(pid, 5s));
    ASSERT_TRUE(test::wait_for([&] { return launch_quiet(state); }));
    EXPECT_EQ(get_engine_status(state), EngineStatus::running());
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Running"}));
}

// An engine that ended but that the kernel does not let go of yet (here a tracer holds its
// zombie) is still reported at once; its exit watch does not keep the process cell locked, so a
// stop right after returns, and the engine is reaped once it can be.
TEST_F(EngineExit, AnEndedEngineThatCannotBeReapedYetIsReportedAndBlocksNothing) {
    test::TempDir dir;
    const pid_t pid = start_running(dir);
    ASSERT_GT(pid, 0);
    test::TracerHold tracer(pid);
    if (!tracer.holding())
        GTEST_SKIP() << "cannot trace a process here: " << tracer.verdict();

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(test::wait_for([&] {
        return get_engine_status(state).kind == EngineStatus::Kind::Error;
    })) << to_json(get_engine_status(state)).dump();
    EXPECT_EQ(stored_pid(state), -1);
    std::atomic<bool> returned{false};
    std::thread stop([&] {
        EXPECT_TRUE(stop_comfyui(app, state));
        returned = true;
    });
    // Only a failing run's length: behind a lock held for the reap, the stop would never return.
    EXPECT_TRUE(test::wait_for([&] { return returned.load(); }, 60s));
    EXPECT_EQ(test::process_state(pid), 'Z') << "ended, and not reaped yet";
    tracer.release();
    stop.join();
    EXPECT_TRUE(test::wait_for([&] { return test::process_state(pid) == 0; }));
    ASSERT_TRUE(test::wait_for([&] { return launch_quiet(state); }));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
}

} // namespace
