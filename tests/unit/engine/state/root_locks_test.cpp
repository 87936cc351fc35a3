/*
 * Tests RootLocks, which hands out a RootLock for an engine root folder. Every spelling of one
 * path must resolve to the same root, and an existing folder is also held by a flock against other
 * processes. Other processes are played by the flock command-line tool, started through
 * platform::spawn_process or run_captured, and whether this process is blocked is read from
 * /proc/locks. A folder that does not exist is still held, within this process only, and is not
 * created.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "engine/state/root_locks.hpp"
#include "platform/process_spawn.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// A failure bound only: every wait here ends on a state.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the kernel lists this process as waiting for a flock.
bool waiting_for_a_flock() {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, pid;
        // A blocked request shows "->" after its number and then type, mode, access and pid; a
        // granted lock has no arrow, so for it the second field holds the type and the check
        // fails.
        fields >> number >> arrow >> kind >> mode >> access >> pid;
        if (arrow == "->" && kind == "FLOCK" && pid == std::to_string(::getpid()))
            return true;
    }
    return false;
}

} // namespace

TEST(RootLocks, EverySpellingOfARootNamesTheSameOne) {
    test::ScratchFolder dir;
    RootLocks locks;
    const fs::path root = dir.path / "engine";
    // A trailing slash, a ".." through a folder that was never made, a trailing "." and a doubled
    // slash must all come back as the plain path.
    for (const fs::path& spelling :
         {root, fs::path(root.string() + "/"), dir.path / "x" / ".." / "engine" / ".",
          fs::path(dir.path.string() + "//engine")}) {
        // Each RootLock is destroyed at the end of its pass, before the next spelling asks for the
        // same root.
        const RootLock held = locks.hold(spelling);
        EXPECT_EQ(held.root(), root) << spelling;
    }
}

// The root folder's flock is held by another program: the holder here waits until it let go.
TEST(RootLocks, AnotherProcessHoldingTheRootIsWaitedFor) {
    test::ScratchFolder dir;
    const fs::path root = dir.path / "engine";
    fs::create_directories(root);
    const fs::path held = dir.path / "held", release = dir.path / "release";
    platform::SpawnRequest request;
    // The flock tool takes the folder's lock and runs the shell, which creates held to say so and
    // then loops until release appears.
    request.program = "flock";
    request.args = {root.string(), "sh", "-c",
                    "touch " + test::sh_quoted(held.string()) + "; until [ -e " +
                        test::sh_quoted(release.string()) + " ]; do sleep 0.01; done"};
    auto other = platform::spawn_process(request);
    ASSERT_TRUE(other) << other.error();
    // Waiting for held makes sure the other process owns the lock before this one asks.
    ASSERT_TRUE(wait_until([&] { return fs::exists(held); }));

    RootLocks locks;
    std::atomic<bool> acquired{false};
    bool released_first = false;
    std::thread waiter([&] {
        // hold blocks in this thread until the other process lets go.
        const RootLock lock = locks.hold(root);
        // Read right after hold returns, this shows the lock came only after release was written.
        released_first = fs::exists(release);
        acquired = true;
    });
    // The kernel listing this pid as waiting proves hold is blocked on the flock and not merely
    // not yet called.
    EXPECT_TRUE(wait_until(waiting_for_a_flock));
    EXPECT_FALSE(acquired);
    // Writing release ends the shell loop; the flock tool drops the lock as it exits.
    test::write_file(release, "");
    waiter.join();
    EXPECT_TRUE(released_first);
    (void)other->wait();
}

// And the other way round: while held here, another program cannot take it.
TEST(RootLocks, AHeldRootIsRefusedToAnotherProcess) {
    test::ScratchFolder dir;
    const fs::path root = dir.path / "engine";
    fs::create_directories(root);
    const auto other_may_take = [&] {
        platform::SpawnRequest request;
        request.program = "flock";
        // -n makes the tool fail at once instead of waiting when the lock is taken, so its exit
        // status is the answer.
        request.args = {"-n", root.string(), "true"};
        auto run = platform::run_captured(request);
        EXPECT_TRUE(run) << run.error();
        return run && run->wait_status == 0;
    };
    RootLocks locks;
    {
        const RootLock lock = locks.hold(root);
        EXPECT_FALSE(other_may_take());
    }
    // The lock went with the RootLock at the end of the block.
    EXPECT_TRUE(other_may_take());
}

TEST(RootLocks, AMissingRootFolderIsHeldWithinThisProcessOnly) {
    test::ScratchFolder dir;
    RootLocks locks;
    // hold still succeeds on a missing folder and reports its path.
    const RootLock lock = locks.hold(dir.path / "not-yet");
    EXPECT_EQ(lock.root(), dir.path / "not-yet");
    // Holding it must not create the folder.
    EXPECT_FALSE(fs::exists(dir.path / "not-yet"));
}
