// Children that end with this program: the forked launch against the C library's spawn, the
// death signal tied to the spawner's long-lived thread, and the bounded reap of a child that
// cannot be reaped yet.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/child_reaping.hpp"
#include "platform/process_list.hpp"
#include "platform/process_spawn.hpp"
#include "platform/process_spawner.hpp"
#include "support/process_tracer.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What a failing case leaves running is killed when it returns; a process is let go of once it
// is known to have ended, so that a number taken by another process since is never killed.
struct KillOnExit {
    std::vector<pid_t> pids;
    void ended(pid_t pid) { std::erase(pids, pid); }
    ~KillOnExit() {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
    }
};

// "SigBlk" and the like from a /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// A child that waits for the file to appear and then exits with status 3: only a process that
// was not killed meanwhile ends that way.
platform::SpawnRequest waits_for(const fs::path& go) {
    platform::SpawnRequest request;
    request.program = "sh";
    request.args = {"-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exit 3", "sh", go.string()};
    request.end_with_parent = true;
    return request;
}

// The two launches start the same child: arguments, folder, environment, group, an empty
// standard input, no signal blocked or ignored, and none of this program's descriptors.
TEST(ProcessSpawner, TheForkedLaunchStartsTheSameChildAsTheLibrarySpawn) {
    test::TempFolder dir;
    // Inherited by any child that is not careful: ignored, and a descriptor without close-on-exec.
    const auto old_usr1 = std::signal(SIGUSR1, SIG_IGN);
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    platform::ProcessSpawner spawner;
    std::string answers[2];
    for (bool forked : {false, true}) {
        platform::SpawnRequest request;
        request.program = "sh";
        // Its arguments, folder, variable, group and leader, input, any leaked descriptor,
        // then the state that cat was started in.
        const std::string script =
            "printf '%s|' \"$@\" \"$PWD\" \"$OMB_X\" \"$(cut -d' ' -f5 /proc/$$/stat)\" \"$$\" "
            "\"$(cat)\"; [ -e /proc/self/fd/" +
            std::to_string(leaked) + " ] && printf 'leaked|'; cat /proc/self/status";
        request.args = {"-c", script, "sh", "a \"b\" c", "it's", "", "$(id)"};
        request.working_dir = dir.path();
        request.env = {{"OMB_X", "set"}};
        request.own_process_group = true;
        request.end_with_parent = forked;
        request.pipe_output = true;
        auto child = spawner.spawn(request);
        ASSERT_TRUE(child) << child.error();
        auto out = child->take_stdout();
        auto err = child->take_stderr();
        std::string text;
        platform::drain_pipes(
            out.get(), err.get(), [&](std::string_view c) { text.append(c); },
            [](std::string_view) {});
        EXPECT_EQ(child->wait(), 0);
        answers[forked] = text;
    }
    ::close(leaked);
    std::signal(SIGUSR1, old_usr1);

    for (bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "library spawn");
        const std::string& text = answers[forked];
        const auto fields_end = text.find("Name:");
        ASSERT_NE(fields_end, std::string::npos) << text;
        std::vector<std::string> fields;
        std::istringstream in(text.substr(0, fields_end));
        for (std::string f; std::getline(in, f, '|');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 9u) << text;
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 4),
                  (std::vector<std::string>{"a \"b\" c", "it's", "", "$(id)"}));
        EXPECT_EQ(fields[4], fs::canonical(dir.path()).string());
        EXPECT_EQ(fields[5], "set");
        EXPECT_EQ(fields[6], fields[7]) << "leads a group of its own";
        EXPECT_EQ(fields[8], "") << "standard input is the null device";
        const std::string status = text.substr(fields_end);
        // The standard signals; the C library's spawn leaves its own two (32, 33) as it likes.
        const auto standard = [&](const char* name) {
            return std::stoull(status_field(status, name), nullptr, 16) & 0x7fffffffULL;
        };
        EXPECT_EQ(standard("SigBlk"), 0u);
        EXPECT_EQ(standard("SigIgn"), 0u);
    }
}

TEST(ProcessSpawner, BothLaunchesFailWithTheSameSystemText) {
    test::TempFolder dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\n");
    test::write_file(dir / "not-a-program", "not a program\n");
    fs::permissions(dir / "not-a-program", fs::perms::owner_all);
    struct Case {
        const char* what;
        std::string program;
        std::optional<fs::path> working_dir;
        std::string error;
    };
    const std::string missing = "No such file or directory (os error 2)";
    const std::string refused = "Permission denied (os error 13)";
    const Case cases[] = {
        {"missing program", "/nonexistent/python.exe", {}, missing},
        {"name not on PATH", "omb-no-such-program", {}, missing},
        {"missing folder", "true", fs::path("/nonexistent/ComfyUI"), missing},
        {"not executable", (dir / "not-executable").string(), {}, refused},
        {"not a program", (dir / "not-a-program").string(), {}, "Exec format error (os error 8)"},
    };
    platform::ProcessSpawner spawner;
    for (const auto& c : cases)
        for (bool forked : {false, true}) {
            platform::SpawnRequest request;
            request.program = c.program;
            request.working_dir = c.working_dir;
            request.end_with_parent = forked;
            auto child = spawner.spawn(request);
            ASSERT_FALSE(child) << c.what << (forked ? " (forked)" : "");
            EXPECT_EQ(child.error(), c.error) << c.what << (forked ? " (forked)" : "");
        }
}

// The death signal follows the thread that forked the child: one forked on a short-lived thread
// is killed when that thread ends, one that the same thread had the spawner start is not.
TEST(ProcessSpawner, AChildOutlivesTheThreadThatAskedForIt) {
    test::TempFolder dir;
    const fs::path go = dir / "go";
    platform::ProcessSpawner spawner;
    std::optional<platform::ChildProcess> tied, spawned;
    std::thread short_lived([&] {
        auto direct = platform::spawn_process(waits_for(go));
        auto through = spawner.spawn(waits_for(go));
        if (direct && through) {
            tied.emplace(std::move(*direct));
            spawned.emplace(std::move(*through));
        }
    });
    short_lived.join();
    ASSERT_TRUE(tied && spawned);
    // A failing case leaves them waiting for the file: their handles end them.
    struct EndBoth {
        platform::ChildProcess& first;
        platform::ChildProcess& second;
        ~EndBoth() {
            first.kill();
            second.kill();
        }
    } leftovers{*tied, *spawned};

    // The bound only ends a failing run: an untied child waits for the file forever.
    const auto tied_status = tied->wait_for(20s);
    ASSERT_TRUE(tied_status) << "not killed when its thread ended";
    EXPECT_TRUE(WIFSIGNALED(*tied_status) && WTERMSIG(*tied_status) == SIGKILL) << *tied_status;
    // The signal for both went out together, before the tied child could end: had the spawned
    // child been tied to that thread too, it could no longer see the file and exit.
    test::write_file(go, "");
    const auto spawned_status = spawned->wait_for(20s);
    ASSERT_TRUE(spawned_status);
    EXPECT_TRUE(WIFEXITED(*spawned_status) && WEXITSTATUS(*spawned_status) == 3) << *spawned_status;
}

// A program that is killed takes the children it started to end with it, and only those.
TEST(ProcessSpawner, AKilledProgramTakesItsChildrenWithIt) {
    test::TempFolder dir;
    for (bool end_with_parent : {true, false}) {
        SCOPED_TRACE(end_with_parent ? "ending with its parent" : "left alone");
        const fs::path go = dir / (end_with_parent ? "go-tied" : "go-free");
        const fs::path alive = dir / (end_with_parent ? "alive-tied" : "alive-free");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            // The killed program: a spawner of its own, one child, then nothing until killed.
            // It never returns into the test.
            ::close(report[0]);
            pid_t pid = -1;
            try {
                platform::ProcessSpawner spawner;
                auto request = waits_for(go);
                request.args[1] = "while [ ! -e \"$1\" ]; do sleep 0.01; done; : > \"$2\"";
                request.args.push_back(alive.string());
                request.end_with_parent = end_with_parent;
                auto child = spawner.spawn(request);
                pid = child ? child->pid() : -1;
                if (::write(report[1], &pid, sizeof pid) != sizeof pid)
                    ::_exit(1);
                while (true)
                    ::pause();
            } catch (...) {
                ::_exit(1);
            }
        }
        KillOnExit leftovers{{program}};
        ::close(report[1]);
        pid_t grandchild = -1;
        ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild),
                  static_cast<ssize_t>(sizeof grandchild));
        ::close(report[0]);
        ASSERT_GT(grandchild, 0);
        leftovers.pids.push_back(grandchild);
        ASSERT_TRUE(platform::process_running(grandchild));

        ASSERT_EQ(::kill(program, SIGKILL), 0);
        ASSERT_EQ(::waitpid(program, nullptr, 0), program);
        leftovers.ended(program);
        if (end_with_parent) {
            ASSERT_TRUE(wait_until([&] { return !platform::process_running(grandchild); }));
        } else {
            // Its parent is gone for good, and it still runs to its own end.
            test::write_file(go, "");
            ASSERT_TRUE(wait_until([&] { return fs::exists(alive); }));
        }
        leftovers.ended(grandchild);
    }
}

TEST(ChildProcess, ABoundedWaitReapsAChildThatEnded) {
    platform::SpawnRequest request;
    request.program = "sh";
    request.args = {"-c", "exit 7"};
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    const auto status = child->wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7);
    EXPECT_EQ(test::process_state(child->pid()), 0) << "reaped";
    EXPECT_EQ(child->wait_for(0ms), -1) << "already reaped";
}

// A killed child that a tracer holds cannot be reaped: the wait gives up at its bound, and the
// child is reaped in the background once it can be.
TEST(ChildProcess, AChildThatCannotBeReapedYetIsReapedLater) {
    platform::SpawnRequest request;
    request.program = "sleep";
    request.args = {"300"};
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    test::TracerHold tracer(pid);
    if (!tracer.holding())
        GTEST_SKIP() << "cannot trace a process here: " << tracer.verdict();

    child->kill();
    ASSERT_TRUE(wait_until([&] { return test::process_state(pid) == 'Z'; }));
    EXPECT_EQ(child->wait_for(50ms), std::nullopt);
    EXPECT_EQ(platform::reap_within(std::move(*child), 50ms), std::nullopt);
    EXPECT_EQ(test::process_state(pid), 'Z');

    tracer.release();
    EXPECT_TRUE(wait_until([&] { return test::process_state(pid) == 0; }));
}

} // namespace
