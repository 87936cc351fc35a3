#pragma once
// What both ways of starting a child share, made ready before the child exists: the argument
// and environment texts and the output pipes.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "platform/process_spawn.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia::platform {

struct OutputPipes {
    UniqueFd out_read, out_write, err_read, err_write;
};

struct SpawnPlan {
    // argv[0] is the program as the request names it.
    std::vector<std::string> argv;
    // This program's environment with the request's values set on top.
    std::vector<std::string> env;
    std::optional<OutputPipes> pipes;
};

Result<SpawnPlan> plan_spawn(const SpawnRequest& request);

// Null-terminated pointers into the texts, which must outlive them.
std::vector<char*> c_strings(std::vector<std::string>& texts);

// The handle of the started child, with the read ends of its pipes.
ChildProcess started_child(pid_t pid, SpawnPlan& plan);

} // namespace ombrevia::platform
