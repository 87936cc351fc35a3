/*
 * Checks how an engine launch is recorded: the message built from a wait status, whether the
 * launch still counts as running, and the last line of its error output. The stderr relay feeds a
 * LaunchRecord through note_error_line and error_stream_finished, and last_error_line reads the
 * newest line back within a wait limit. Hooks given to on_end run once, on the first end(), or at
 * once if given after it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <unistd.h>

#include "engine/process/engine_exit_watch.hpp"
#include "engine/process/engine_output_relay.hpp"
#include "engine/state/engine_launch.hpp"
#include "support/recording_app.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;

namespace {

// Wait statuses as the kernel builds them.
constexpr int exited(int code) {
    // The exit code goes in bits 8 to 15 with the low byte zero, so exited(1) gives 0x100, which
    // WIFEXITED accepts with WEXITSTATUS 1.
    return (code & 0xff) << 8;
}
constexpr int signalled(int sig) {
    // A number in the low seven bits with nothing above it reads as ended by that signal, so
    // signalled(SIGKILL) gives a status whose WTERMSIG is SIGKILL.
    return sig & 0x7f;
}

TEST(EngineExitMessage, StatusWhenAndLastLine) {
    // These checks run at compile time, so a wrong encoding stops the build instead of failing a
    // case.
    static_assert(WIFEXITED(exited(1)) && WEXITSTATUS(exited(1)) == 1);
    static_assert(WIFSIGNALED(signalled(SIGKILL)) && WTERMSIG(signalled(SIGKILL)) == SIGKILL);
    struct Case {
        int wait_status;
        bool during_start;
        const char* last_line;
        const char* message;
    };
    // An empty last line drops the colon and its tail; -1 is neither an exit nor a signal status,
    // so it gives the bare message.
    const Case cases[] = {
        {exited(1), true, "AssertionError: Torch not compiled with CUDA enabled",
         "ComfyUI exited with status 1 during start-up: AssertionError: Torch not compiled with "
         "CUDA enabled"},
        {exited(0), false, "Stopped server", "ComfyUI exited with status 0: Stopped server"},
        {signalled(SIGKILL), false, "", "ComfyUI was ended by signal 9"},
        {signalled(SIGTERM), true, "x", "ComfyUI was ended by signal 15 during start-up: x"},
        {exited(3), true, "", "ComfyUI exited with status 3 during start-up"},
        {-1, false, "", "ComfyUI exited"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_exit_message(c.wait_status, c.during_start, c.last_line), c.message);
}

TEST(LaunchRecord, ReportsOnlyWhileRunningAndRunsEndHooksOnce) {
    LaunchRecord launch;
    int reports = 0, hooks = 0;
    launch.on_end([&] { ++hooks; });
    // while_running runs its callback and returns true only before end().
    EXPECT_TRUE(launch.while_running([&] { ++reports; }));
    EXPECT_FALSE(launch.ended());

    launch.end();
    // The second end() must not run the hook again.
    launch.end();
    EXPECT_TRUE(launch.ended());
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(launch.while_running([&] { ++reports; }));
    EXPECT_EQ(reports, 1);
    // A hook that comes too late runs at once.
    launch.on_end([&] { ++hooks; });
    EXPECT_EQ(hooks, 2);
}

TEST(LaunchRecord, KeepsTheLastErrorLine) {
    LaunchRecord launch;
    // With nothing noted the answer is an empty string.
    EXPECT_EQ(launch.last_error_line(0ms), "");
    launch.note_error_line("Traceback (most recent call last):");
    launch.note_error_line("AssertionError: Torch not compiled with CUDA enabled");
    // Only the newest line is kept, and it is returned even with a zero limit.
    EXPECT_EQ(launch.last_error_line(0ms), "AssertionError: Torch not compiled with CUDA enabled");
    launch.error_stream_finished();
    // With the stream done the answer needs no waiting, whatever the limit.
    EXPECT_EQ(launch.last_error_line(std::chrono::hours(1)),
              "AssertionError: Torch not compiled with CUDA enabled");
}

// The stderr relay tells its launch each line it sends and then that its stream is done.
TEST(LaunchRecord, TheStderrRelayLeavesItsLastNonEmptyLine) {
    test::RecordingApp app;
    auto launch = std::make_shared<LaunchRecord>();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // CRLF endings and blank lines at the end: the carriage returns must go and the empty lines
    // must be skipped, so the assertion line stays the last one.
    const std::string bytes =
        "Traceback (most recent call last):\r\nAssertionError: no CUDA\r\n\n\r\n";
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The write end is already closed, so the relay reaches end of stream and returns once the
    // bytes are read; what it echoes to stderr is captured and thrown away.
    testing::internal::CaptureStderr();
    relay_engine_stderr(app, platform::UniqueFd(fds[0]), launch);
    (void)testing::internal::GetCapturedStderr();
    // A one-hour limit still returns at once because the relay has reported its stream done.
    EXPECT_EQ(launch->last_error_line(std::chrono::hours(1)), "AssertionError: no CUDA");
}

} // namespace
