/*
 * Integration tests that drive start_comfyui and kill_comfyui_processes against a test engine
 * root, then check the running child from outside: its environment and working folder through
 * /proc, its arguments through /system_stats, and the status texts announced to the app. The
 * EngineTest fixture supplies `app` and `state`. Each test sets the root with update_comfyui_path
 * before it starts anything. A successful start returns before the engine is up, so tests poll
 * with wait_for until the status reaches Running. Other cases cover adopting a server already on
 * the port, ending a foreign listener, missing interpreter or root, an early exit and two
 * concurrent starts.
 */
#include <gtest/gtest.h>

#include <future>

#include "engine/process/engine_start.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"
#include "platform/port_owners.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Probe settings shared by most starts here. The test at 488 keeps 61 but spaces probes 1000 ms
// apart.
const StartOptions kQuickProbes{{61, std::chrono::milliseconds(100)}};
// The same text is both the start's returned error and the message of the Error status.
constexpr const char* kNoInterpreter = "python_embeded/python.exe not found in the selected folder";

// Splits NUL-separated "KEY=value" entries at the first '='. A process that has already gone
// yields an empty map.
std::map<std::string, std::string> environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::map<std::string, std::string> env;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// Returns -1 when no process is stored, as after adopting a server or after the engine exited.
pid_t stored_pid(EngineManager& state) {
    std::lock_guard lock(state.process->mutex);
    return state.process->value ? state.process->value->pid() : -1;
}

using EngineStart = test::EngineTest;

TEST_F(EngineStart, StartingThenRunningWithLogLinesEnvironmentAndRelay) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"STALE_DB", "always"}});
    update_comfyui_path(state, root.string());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto started = start_comfyui(app, state, std::nullopt, kQuickProbes);
    ASSERT_TRUE(started) << started.error();
    // The start returns at Starting. Running only comes later, so the test polls for it.
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));
    // Waits for exactly one GUI line, at least one stderr line and the first relayed socket
    // message, so the log relays and the socket relay are all shown to be working.
    ASSERT_TRUE(test::wait_for([&] {
        return test::count_lines_with(app, "engine-stdout", "To see the GUI go to") == 1 &&
               test::count_lines_with(app, "engine-stderr", "alembic_version already exists") >=
                   1 &&
               !test::payloads(app, "comfyui-ws-message").empty();
    }));

    const pid_t pid = stored_pid(state);
    ASSERT_GT(pid, 0);
    const auto env = environment_of(pid);
    const std::map<std::string, std::string> expected = {
        {"PYTHONUNBUFFERED", "1"},
        {"COMFYUI_NO_BROWSER", "1"},
        {"BROWSER", "false"},
        {"PYTHONUTF8", "1"},
        {"HF_HUB_DISABLE_SYMLINKS", "1"},
        {"HF_HOME", (root / "hf_cache").string()},
        {"HF_HUB_CACHE", (root / "hf_cache" / "hub").string()},
        {"HTTP_TIMEOUT", "120"}};
    // A missing key is shown as "(unset)" so that the failure names both the key and the value
    // that was wanted.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(env.count(key) ? env.at(key) : "(unset)", value) << key;
    EXPECT_TRUE(env.count("PATH"));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), root / "ComfyUI");
    EXPECT_TRUE(fs::is_directory(root / "hf_cache"));

    (void)kill_comfyui_processes(app, state);
    ASSERT_TRUE(test::wait_for([&] { return test::processes_naming(root).empty(); }));
    // The processes are gone, but their pipes may still hold text. This pause lets the relay
    // threads write it out before the captured console is read.
    std::this_thread::sleep_for(100ms); // the relay threads drain what the pipes still hold
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[Engine Stdout] To see the GUI go to: http://127.0.0.1:8188\n"),
              std::string::npos);
    EXPECT_NE(err.find("[Engine Stderr] "), std::string::npos);
    EXPECT_NE(err.find("alembic_version already exists"), std::string::npos);
    EXPECT_EQ(out.find("[Engine Stderr]"), std::string::npos);
    EXPECT_EQ(err.find("[Engine Stdout]"), std::string::npos);

    // Both stops, the start's own and the last one, are announced.
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Running", "Stopped"}));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    // The relay's first message is the engine's status message.
    const auto first_ws = test::payloads(app, "comfyui-ws-message").front();
    EXPECT_EQ(first_ws["type"], "status");
}

// The root's path holds a quote, blanks and other letters; the start arguments hold quotes,
// several blanks and shell syntax. Everything reaches the engine as plain arguments.
TEST_F(EngineStart, OddRootAndStartArgumentsReachTheEngineAsArguments) {
    // The folder name holds a straight quote, a typographic quote and non-ASCII letters, all of
    // which must survive into the root path.
    test::TempDir dir("O'Brien’s engine ä 日本");
    const auto root = test::make_engine_root(dir.path);
    const auto marker = dir.path.parent_path() / "marker";
    fs::create_directories(root / "ComfyUI" / "user");
    std::ofstream(root / "ComfyUI" / "user" / "comfyui.db.lock") << "stale";
    update_comfyui_path(state, root.string());

    const std::string args = "--preview-method   auto ; touch " + marker.string() + " $(touch " +
                             marker.string() + ") `touch " + marker.string() +
                             "` --output-directory \"" + (dir.path / "my out").string() +
                             "\" --cpu-vae";
    auto started = start_comfyui(app, state, args, kQuickProbes);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(fs::exists(root / "ComfyUI" / "user" / "comfyui.db.lock"));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));

    // The engine reports its own argv. The program's fixed flags come before the user's arguments
    // and --disable-smart-memory comes after them.
    const auto stats = json::parse(test::http_get(kEnginePort, "/system_stats"));
    const std::vector<std::string> expected = {"--dont-print-server",
                                               "--disable-auto-launch",
                                               "--preview-method",
                                               "auto",
                                               ";",
                                               "touch",
                                               marker.string(),
                                               "$(touch",
                                               marker.string() + ")",
                                               "`touch",
                                               marker.string() + "`",
                                               "--output-directory",
                                               (dir.path / "my out").string(),
                                               "--cpu-vae",
                                               "--disable-smart-memory"};
    auto argv = stats["system"]["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "main.py");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(EngineStart, AServerAlreadyAnsweringIsAdoptedAsReadyAndNothingIsLaunched) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path);
    update_comfyui_path(state, root.string());
    // This test process itself listens on the engine port, so the start finds something answering
    // and launches nothing.
    test::OwnListener held(kEnginePort);
    ASSERT_TRUE(held.ok());

    auto started = start_comfyui(app, state, "--lowvram", kQuickProbes);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(get_engine_status(state), EngineStatus::ready());
    EXPECT_EQ(stored_pid(state), -1);
    // Waits long enough that a health check or relay, if one had been started, would have added
    // events. Only the two status changes must remain.
    std::this_thread::sleep_for(300ms); // a health check or relay would have spoken by now
    EXPECT_EQ(app.events().size(), 2u);
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Ready"}));
    EXPECT_TRUE(test::processes_naming(root).empty());

    // The next stop ends the other programs on the port and announces Stopped.
    pid_t other = test::spawn_process(test::shared_port_listener(kEnginePort));
    // Waits until two owners hold the port: this process and the spawned listener that shares it.
    ASSERT_TRUE(test::wait_for([&] {
        return !platform::port_owner_pids(kEnginePort).empty() &&
               platform::port_owner_pids(kEnginePort).size() == 2;
    }));
    // The stop must end the spawned listener within a second and announce a single Stopped.
    ASSERT_TRUE(kill_comfyui_processes(app, state));
    EXPECT_TRUE(test::child_ended(other, 1s));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Ready", "Stopped"}));
    EXPECT_EQ(app.events().size(), 3u);
}

TEST_F(EngineStart, AnotherProgramOnThePortIsEndedBeforeTheLaunch) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path);
    update_comfyui_path(state, root.string());
    // A foreign listener holds the port before the start. The start must end it and then launch
    // its own engine, which reaches Running.
    pid_t other = test::spawn_process(test::python_listener(kEnginePort));
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 10s));

    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, kQuickProbes));
    EXPECT_TRUE(test::child_ended(other, 1s));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", "Running"}));
}

TEST_F(EngineStart, ARootWithoutInterpreterEndsInError) {
    test::TempDir dir;
    // ComfyUI and python_embeded exist but python.exe does not. An empty root gives the same
    // error, and each attempt announces Stopped, Starting, then the Error.
    fs::create_directories(dir.path / "ComfyUI");
    fs::create_directories(dir.path / "python_embeded");
    for (const std::string& root : {dir.path.string(), std::string()}) {
        update_comfyui_path(state, root);
        auto started = start_comfyui(app, state, std::nullopt, kQuickProbes);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), kNoInterpreter);
        EXPECT_EQ(get_engine_status(state), EngineStatus::error(kNoInterpreter));
    }
    const json error = {{"Error", kNoInterpreter}};
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", error, "Stopped", "Starting", error}));

    // A stop after the errors still succeeds and announces Stopped: 6 + 1 = 7 events.
    ASSERT_TRUE(kill_comfyui_processes(app, state));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    EXPECT_EQ(app.events().size(), 7u);
    EXPECT_EQ(app.events().back().payload, "Stopped");
}

TEST_F(EngineStart, NoRootAndAFailedManagedSetupMeanNoPath) {
    // No root has been set, so the start fails at once, leaves the status at Stopped and announces
    // only the initial stop.
    auto started = start_comfyui(app, state, std::nullopt, kQuickProbes);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "ComfyUI path not set");
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    // Only the start's own stop is announced.
    EXPECT_EQ(test::payloads(app, "engine-status-changed"), (std::vector<json>{"Stopped"}));
    EXPECT_EQ(app.events().size(), 1u);
}

// The exit is reported at once with the engine's last error line, not after the last probe.
TEST_F(EngineStart, AnEngineThatDiesRightAfterItsStartEndsInErrorAndLeavesNothing) {
    test::TempDir dir;
    // The test engine never listens and exits after 0.05 s. With probes 1000 ms apart, fewer than
    // 61 poll-error lines shows the exit was reported before probing ran out.
    const auto root = test::make_engine_root(dir.path, {{"NEVER_LISTEN", 1}, {"EXIT_AFTER", 0.05}});
    update_comfyui_path(state, root.string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{61, 1000ms}}));
    const auto exited = EngineStatus::error(
        "ComfyUI exited with status 1 during start-up: Exception in thread main: the test engine "
        "was told to exit (exit after 0.05s)");
    // The error text carries the exit status and the engine's last stderr line.
    ASSERT_TRUE(test::wait_for([&] { return get_engine_status(state) == exited; }));
    EXPECT_LT(
        test::count_lines_with(app, "engine-stdout", "[Engine Poll Error] Connection failed: "),
        61u);
    EXPECT_EQ(test::count_lines_with(app, "engine-stderr", "told to exit"), 1u);
    EXPECT_EQ(stored_pid(state), -1);
    EXPECT_TRUE(test::processes_naming(root).empty());
}

TEST_F(EngineStart, TwoStartsAtOnceLeaveOneEngineAndAStopEndsEverything) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path);
    update_comfyui_path(state, root.string());
    // Two starts race on the same state. Both are expected to report success.
    auto a =
        std::async(std::launch::async, [&] { return start_comfyui(app, state, "", kQuickProbes); });
    auto b =
        std::async(std::launch::async, [&] { return start_comfyui(app, state, "", kQuickProbes); });
    auto ra = a.get(), rb = b.get();
    EXPECT_TRUE(ra) << ra.error();
    EXPECT_TRUE(rb) << rb.error();
    // Only one engine gets the port; the other exits. When the stored one won, it runs; when it
    // lost, its exit is reported and the cell is empty.
    EXPECT_TRUE(test::wait_for([&] {
        // Exactly one engine process must remain. If a pid is stored, it must be alive with status
        // Running; otherwise the stored engine lost the port, exited and left an Error about its
        // exit.
        const pid_t stored = stored_pid(state);
        const EngineStatus status = get_engine_status(state);
        if (test::processes_naming(root).size() != 1)
            return false;
        if (stored > 0)
            return platform::process_running(stored) && status == EngineStatus::running();
        return status.kind == EngineStatus::Kind::Error &&
               status.message.starts_with("ComfyUI exited with status 1");
    }));

    // The stop must end every process under the root and free the port.
    ASSERT_TRUE(kill_comfyui_processes(app, state));
    EXPECT_TRUE(test::processes_naming(root).empty());
    EXPECT_TRUE(platform::port_owner_pids(kEnginePort).empty());
}

} // namespace
