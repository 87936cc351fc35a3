#pragma once
// Starts a program directly, with no shell between: each argument reaches it as given.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/child_process.hpp"

namespace ombrevia::platform {

struct SpawnRequest {
    // A name without "/" is looked up on PATH; it is also the child's argv[0].
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    // Set on top of this program's environment, replacing inherited values of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    // Standard output and error as pipes to read; otherwise this program's own. Standard input
    // is always the null device.
    bool pipe_output = false;
    // A process group of its own, led by the child, so that the whole tree can be ended.
    bool own_process_group = false;
    // Killed by the kernel when this program ends, however it ends. The signal follows the
    // thread that starts the child, so such a request belongs on ProcessSpawner's thread.
    bool end_with_parent = false;
};

// Fails with the system's error text when the program cannot be started, an exec failure
// included.
Result<ChildProcess> spawn_process(const SpawnRequest& request);

struct CapturedRun {
    int wait_status = 0;
    std::string out;
    std::string err;
};

// Reads a child's two output pipes until both have ended, handing each chunk to its sink, so
// that neither pipe can fill up while the other is waited on.
void drain_pipes(int out, int err, const std::function<void(std::string_view)>& on_out,
                 const std::function<void(std::string_view)>& on_err);

// Runs to its end with both output streams captured.
Result<CapturedRun> run_captured(SpawnRequest request);

// The path that a spawn of this name would run, looked up on PATH as the spawn does.
std::optional<std::filesystem::path> find_program(const std::string& name);

} // namespace ombrevia::platform
