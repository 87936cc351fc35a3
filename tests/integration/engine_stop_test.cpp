#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/process/engine_start.hpp"
#include "engine/process/engine_stop.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"
#include "platform/port_owners.hpp"
#include "support/process_tracer.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using EngineStop = test::EngineTest;

TEST_F(EngineStop, WithNothingStoredItStillSetsAndAnnouncesStopped) {
    for (auto before :
         {EngineStatus::error("x"), EngineStatus::starting(), EngineStatus::stopped()}) {
        state.status->value = before;
        ASSERT_TRUE(stop_comfyui(app, state));
        EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    }
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              std::vector<nlohmann::json>(3, "Stopped"));
    EXPECT_EQ(app.events().size(), 3u);
}

TEST_F(EngineStop, EndsTheWholeEngineTreeAndThePortOwnerBeforeItReturns) {
    test::TempDir dir;
    const auto root = test::make_engine_tree_root(dir.path);
    update_comfyui_path(state, root.string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{61, 100ms}}));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(root / "ComfyUI" / "children.txt"); }));
    std::vector<pid_t> tree;
    {
        std::ifstream in(root / "ComfyUI" / "children.txt");
        pid_t p;
        while (in >> p)
            tree.push_back(p);
    }
    tree.push_back(state.process->value->pid());
    ASSERT_EQ(tree.size(), 3u);
    for (pid_t p : tree)
        ASSERT_TRUE(platform::process_running(p));
    const auto status_events = test::payloads(app, "engine-status-changed").size();

    ASSERT_TRUE(stop_comfyui(app, state));
    for (pid_t p : tree)
        EXPECT_FALSE(platform::process_running(p)) << p;
    EXPECT_TRUE(test::processes_naming(root).empty());
    EXPECT_TRUE(platform::port_owner_pids(kEnginePort).empty());
    EXPECT_FALSE(state.process->value.has_value());
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
    // Our own child is reaped, not left as a zombie.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(tree.back())));
    // Stopped is announced, and the intended end is not reported as an exit: once the health
    // check and the exit watch have let go of the status, nothing else came.
    ASSERT_TRUE(test::wait_for([&] { return state.status.use_count() == 1; }));
    auto statuses = test::payloads(app, "engine-status-changed");
    ASSERT_EQ(statuses.size(), status_events + 1);
    EXPECT_EQ(statuses.back(), "Stopped");
}

TEST_F(EngineStop, StopsTheManagedInterpretersWhoeverStartedThem) {
    test::TempDir dir;
    const auto managed = dir.path / "Managed_ComfyUI" / "python_embeded";
    const auto other = dir.path / "elsewhere" / "python_embeded";
    fs::create_directories(managed);
    fs::create_directories(other);
    platform::SpawnRequest ask;
    ask.program = "python3";
    ask.args = {"-c", "import os,sys; print(os.path.realpath(sys.executable))"};
    auto real = platform::run_captured(ask);
    ASSERT_TRUE(real);
    const std::string interpreter = real->out.substr(0, real->out.find('\n'));
    fs::create_symlink(interpreter, managed / "python.exe");
    fs::create_symlink(interpreter, other / "python.exe");
    const std::string sleep = "import time; time.sleep(120)";
    pid_t in_managed = test::spawn_process({(managed / "python.exe").string(), "-c", sleep});
    pid_t outside = test::spawn_process({(other / "python.exe").string(), "-c", sleep});
    ASSERT_TRUE(test::wait_for([&] {
        return platform::process_running(in_managed) && platform::process_running(outside);
    }));

    ASSERT_TRUE(stop_comfyui(app, state));
    EXPECT_TRUE(test::child_ended(in_managed, 100ms));
    EXPECT_FALSE(test::child_ended(outside, 100ms));
    ::kill(outside, SIGKILL);
    EXPECT_TRUE(test::child_ended(outside, 5s));
}

// A killed engine that the kernel does not let go of (here a tracer holds its zombie) cannot
// hold up the stop: it returns with the child not yet reaped, and the child is reaped later.
TEST_F(EngineStop, AChildThatCannotBeReapedYetDoesNotHoldUpTheStop) {
    platform::SpawnRequest request;
    request.program = "sleep";
    request.args = {"300"};
    request.own_process_group = true;
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    test::TracerHold tracer(pid);
    if (!tracer.holding())
        GTEST_SKIP() << "cannot trace a process here: " << tracer.verdict();
    state.process->value.emplace(std::move(*child), std::make_shared<LaunchRecord>());

    std::atomic<bool> returned{false};
    std::thread stop([&] {
        EXPECT_TRUE(stop_comfyui(app, state));
        returned = true;
    });
    // The bound is only how long a failing run takes; a stop that waits for the reap never
    // returns while the tracer holds the child.
    EXPECT_TRUE(test::wait_for([&] { return returned.load(); }, 60s));
    EXPECT_EQ(test::process_state(pid), 'Z') << "ended, and not reaped by the stop";
    EXPECT_FALSE(state.process->value.has_value());
    tracer.release();
    stop.join();
    EXPECT_TRUE(test::wait_for([&] { return test::process_state(pid) == 0; }));
    EXPECT_EQ(get_engine_status(state), EngineStatus::stopped());
}

} // namespace
