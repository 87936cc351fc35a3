/*
 * Checks that run_on_startup_thread builds the application context on a separate thread with an 8
 * MiB stack, and that it ends the process when building throws.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>

#include "startup/app_context.hpp"

using namespace ombrevia;

namespace {

TEST(StartupThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    run_on_startup_thread([&] {
        pthread_attr_t attr;
        // pthread_getattr_np, a GNU extension, reports the running thread's attributes, including
        // the stack size read next.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return AppContext{};
    });
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_TRUE(other_thread);
}

TEST(StartupThreadDeathTest, AFailedBuildExitsWith101AndOneLine) {
    // The expected text is matched against the child process's standard error.
    EXPECT_EXIT(run_on_startup_thread([]() -> AppContext { throw std::runtime_error("broken"); }),
                ::testing::ExitedWithCode(101),
                "failed to create the generated application context\n");
}

} // namespace
