/*
 * Scans the process list and reads each python* process's executable link and command line, kills
 * each match with SIGKILL and waits up to five seconds; matching upper-cases both sides.
 */
#include "platform/managed_python_cleanup.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/utf8.hpp"
#include "platform/process_list.hpp"
#include "platform/unicode_text.hpp"

namespace ombrevia::platform {

namespace {

bool contains_ignoring_case(std::string_view text, std::u32string_view upper_needle) {
    // The needle must already be upper case; lenient decoding lets undecodable bytes through
    // without stopping the search.
    return to_upper(decode_utf8_lossy(text)).find(upper_needle) != std::u32string::npos;
}

std::string first_argument(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    // Arguments in cmdline are separated by NUL bytes, so cutting at the first NUL keeps the path
    // the process was started by; an unreadable file gives empty text.
    return std::string(buffer, ::strnlen(buffer, static_cast<std::size_t>(n)));
}

} // namespace

bool is_managed_python(std::string_view name, std::string_view executable,
                       std::string_view started_as) {
    if (!name.starts_with("python"))
        return false;
    constexpr std::u32string_view kMarker = U"MANAGED_COMFYUI";
    return contains_ignoring_case(executable, kMarker) ||
           contains_ignoring_case(started_as, kMarker);
}

void stop_managed_pythons() {
    const pid_t self = ::getpid();
    std::vector<pid_t> stopped;
    for (const auto& p : list_processes()) {
        if (p.pid == self || !p.name.starts_with("python"))
            continue;
        std::error_code ec;
        // When the link cannot be read, exe is empty and only the started-as path can match.
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec);
        if (is_managed_python(p.name, exe.string(), first_argument(p.pid)) &&
            ::kill(p.pid, SIGKILL) == 0)
            stopped.push_back(p.pid);
    }
    wait_until_ended(stopped, std::chrono::seconds(5));
}

} // namespace ombrevia::platform
