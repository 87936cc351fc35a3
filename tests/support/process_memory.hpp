#pragma once
// The resident memory of a process, and the processes below this one that run a given program,
// as /proc tells them.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::test {

// VmRSS in KiB; 0 when the process is gone.
inline std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    return 0;
}

// The program's file name as the process was started (argv[0]'s last part), "" when gone.
inline std::string program_name(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return std::filesystem::path(first).filename().string();
}

inline pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks: the fields go on after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Children, grandchildren and so on of this process that run the program named name.
inline std::vector<pid_t> descendants_named(std::string_view name) {
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string text = entry.path().filename().string();
        if (text.find_first_not_of("0123456789") == std::string::npos)
            parents[static_cast<pid_t>(std::stol(text))] = parent_of(std::stoi(text));
    }
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto& [pid, parent] : parents) {
        bool below = false;
        for (pid_t up = parent; up > 0 && !below; up = parents.count(up) ? parents[up] : 0)
            below = up == self;
        if (below && program_name(pid) == name)
            found.push_back(pid);
    }
    return found;
}

} // namespace ombrevia::test
