#pragma once
// A snapshot of the processes in /proc.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ombrevia::platform {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
    std::string name; // the kernel's short name (comm)
};

// The fields of one /proc/<pid>/stat text; nullopt when it does not parse.
std::optional<ProcessEntry> parse_proc_stat(const std::string& stat);

std::vector<ProcessEntry> list_processes();

// A zombie counts as ended: it runs no more and holds no sockets or files.
bool process_running(pid_t pid);

// Waits, at most limit, until none of pids runs.
void wait_until_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

} // namespace ombrevia::platform
