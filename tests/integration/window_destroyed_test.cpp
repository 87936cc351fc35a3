/*
 * Checks what closing the window does to the engine through on_window_destroyed and the
 * EngineManager. With no stored child, it leaves even a process listening on the engine port
 * running. With a stored child, it ends that child and every process on the engine port before it
 * returns, and it reaps the child it killed. A child whose zombie cannot be reaped yet does not
 * block the close. Each test starts real processes (a python listener on the port, sleep as an
 * engine) and judges the outcome from the port and from the processes' states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/engine_cleanup_on_close.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/process_spawn.hpp"
#include "support/process_tracer.hpp"
#include "support/processes.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;

namespace {

TEST(WindowDestroyed, WithoutAStoredChildNothingIsStopped) {
    // Without this check, another program's listener would answer the port checks below, and in
    // the tests that store a child the clean-up would end that program.
    ASSERT_FALSE(test::port_answers(kEnginePort)) << "port 8188 is taken by another program";
    pid_t adopted = test::spawn_process(test::python_listener(kEnginePort));
    ASSERT_GT(adopted, 0);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 10s));

    // A fresh manager stores no process, so the listener is one the manager never started.
    EngineManager state;
    on_window_destroyed(state);

    EXPECT_TRUE(test::port_answers(kEnginePort));
    // The 200 ms wait only shows the listener was not ended at once; the test then kills it itself
    // so nothing outlives the run.
    EXPECT_FALSE(test::child_ended(adopted, 200ms));
    ::kill(adopted, SIGKILL);
    EXPECT_TRUE(test::child_ended(adopted, 5s));
}

TEST(WindowDestroyed, EndsTheStoredChildAndEveryPortOwnerBeforeReturning) {
    ASSERT_FALSE(test::port_answers(kEnginePort)) << "port 8188 is taken by another program";
    pid_t engine = test::spawn_process({"sleep", "120"});
    pid_t listener = test::spawn_process(test::python_listener(kEnginePort));
    ASSERT_GT(engine, 0);
    ASSERT_GT(listener, 0);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 10s));

    EngineManager state;
    state.process->value.emplace(engine);
    on_window_destroyed(state);

    EXPECT_FALSE(state.process->value.has_value());
    EXPECT_FALSE(test::port_answers(kEnginePort));
    // The short wait shows the listener had already ended when on_window_destroyed returned; the
    // stored engine is given 2 s.
    EXPECT_TRUE(test::child_ended(listener, 100ms));
    EXPECT_TRUE(test::child_ended(engine, 2s));
}

// The clean-up reaps the child it killed: nothing is left behind as a zombie.
TEST(WindowDestroyed, TheKilledChildIsReapedBeforeReturning) {
    ASSERT_FALSE(test::port_answers(kEnginePort)) << "port 8188 is taken by another program";
    platform::SpawnRequest request;
    request.program = "sleep";
    request.args = {"300"};
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    EngineManager state;
    state.process->value.emplace(std::move(*child), std::make_shared<LaunchRecord>());

    on_window_destroyed(state);
    // A process_state of 0 is taken here as the pid being gone entirely, that is reaped, as
    // opposed to 'Z' for an ended but unreaped child below.
    EXPECT_EQ(test::process_state(pid), 0);
}

// A killed child that the kernel does not let go of (here a tracer holds its zombie) cannot
// hold up the window's close; it is reaped once it can be.
TEST(WindowDestroyed, AChildThatCannotBeReapedYetDoesNotHoldUpTheClose) {
    ASSERT_FALSE(test::port_answers(kEnginePort)) << "port 8188 is taken by another program";
    platform::SpawnRequest request;
    request.program = "sleep";
    request.args = {"300"};
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    // The tracer keeps the killed child's zombie from being reaped; where tracing is not allowed
    // the case cannot be built and the test is skipped.
    test::TracerHold tracer(pid);
    if (!tracer.holding())
        GTEST_SKIP() << "cannot trace a process here: " << tracer.verdict();
    EngineManager state;
    state.process->value.emplace(std::move(*child), std::make_shared<LaunchRecord>());

    std::atomic<bool> returned{false};
    // The close runs on its own thread so that blocking on the reap shows as a timeout instead of
    // hanging the test; the lambda holds state by reference, so the thread is joined before state
    // leaves scope.
    std::thread close([&] {
        on_window_destroyed(state);
        returned = true;
    });
    // Only a failing run's length: waiting for the reap, the close would never return.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(returned);
    EXPECT_EQ(test::process_state(pid), 'Z') << "ended, and not reaped by the clean-up";
    // The tracer is released before the join: if the close were stuck waiting on the reap, joining
    // first would never return.
    tracer.release();
    close.join();
    // Allows up to 20 s for the deferred reap once the kernel lets go of the zombie.
    const auto reaped_by = std::chrono::steady_clock::now() + 20s;
    while (test::process_state(pid) != 0 && std::chrono::steady_clock::now() < reaped_by)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(test::process_state(pid), 0);
}

} // namespace
