#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace ombrevia::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

// Reap without blocking so that an ended child leaves no zombie behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_)
        ::waitpid(pid_, nullptr, WNOHANG);
}

bool ChildProcess::kill() {
    return pid_ > 0 && !reaped_ && ::kill(pid_, SIGKILL) == 0;
}

int ChildProcess::wait() {
    if (pid_ <= 0 || reaped_)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    return r == pid_ ? status : -1;
}

} // namespace ombrevia::platform
