#include <gtest/gtest.h>

#include "engine/engine_endpoint.hpp"
#include "engine/engine_manager.hpp"
#include "lib/window_destroyed.hpp"
#include "support/processes.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;

namespace {

TEST(WindowDestroyed, WithoutAStoredChildNothingIsStopped) {
    ASSERT_FALSE(test::port_answers(kEnginePort)) << "port 8188 is taken by another program";
    pid_t adopted = test::spawn_process(test::python_listener(kEnginePort));
    ASSERT_GT(adopted, 0);
    ASSERT_TRUE(test::wait_for_port(kEnginePort, true, 10s));

    EngineManager state;
    on_window_destroyed(state);

    EXPECT_TRUE(test::port_answers(kEnginePort));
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
    EXPECT_TRUE(test::child_ended(listener, 100ms));
    EXPECT_TRUE(test::child_ended(engine, 2s));
}

} // namespace
