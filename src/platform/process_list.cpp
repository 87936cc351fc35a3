/*
 * Lists processes by parsing /proc/<pid>/stat for each pid folder; process_running rereads one
 * such file, and wait_until_ended polls it with a growing delay.
 */
#include "platform/process_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace ombrevia::platform {

namespace {

std::string read_small_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

} // namespace

std::optional<ProcessEntry> parse_proc_stat(const std::string& stat) {
    // "pid (name) state ppid pgrp ..."; the name may itself hold ")" and blanks.
    const auto open = stat.find(" (");
    // The last ')' ends the name: "12 (a) b) S 1 12" gives name "a) b", state S, parent 1 and
    // group 12.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat.size())
        return std::nullopt;
    ProcessEntry e;
    e.pid = static_cast<pid_t>(std::atol(stat.c_str()));
    e.name = stat.substr(open + 2, close - open - 2);
    e.state = stat[close + 2];
    const char* rest = stat.c_str() + close + 3;
    char* end = nullptr;
    e.parent = static_cast<pid_t>(std::strtol(rest, &end, 10));
    if (end == rest)
        return std::nullopt;
    rest = end;
    e.group = static_cast<pid_t>(std::strtol(rest, &end, 10));
    // A missing parent or group, or a pid of zero or less, rejects the text.
    if (end == rest || e.pid <= 0)
        return std::nullopt;
    return e;
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (const dirent* d = ::readdir(dir)) {
        // Pid folders never start with 0, so names such as self are skipped by their first
        // character.
        if (d->d_name[0] < '1' || d->d_name[0] > '9')
            continue;
        auto entry = parse_proc_stat(read_small_file(std::string("/proc/") + d->d_name + "/stat"));
        // A process that ended before its file was read gives empty text and is left out.
        if (entry)
            out.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return out;
}

bool process_running(pid_t pid) {
    auto entry = parse_proc_stat(read_small_file("/proc/" + std::to_string(pid) + "/stat"));
    return entry && entry->state != 'Z' && entry->state != 'X';
}

void wait_until_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The delays run 200, 400 and 800 µs up to 6.4 ms, then 10 ms each.
    auto delay = std::chrono::microseconds(200);
    // The deadline is checked before each sleep, so the wait can overrun it by one delay; an empty
    // list returns at once.
    while (std::any_of(pids.begin(), pids.end(), process_running) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(delay);
        delay = std::min<std::chrono::microseconds>(delay * 2, std::chrono::milliseconds(10));
    }
}

} // namespace ombrevia::platform
