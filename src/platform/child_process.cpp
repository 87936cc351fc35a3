#include "platform/child_process.hpp"

#include <csignal>
#include <sys/wait.h>

namespace ombrevia::platform {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

// Reap without blocking so that an ended child leaves no zombie behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, WNOHANG);
}

bool ChildProcess::kill() {
    return pid_ > 0 && ::kill(pid_, SIGKILL) == 0;
}

} // namespace ombrevia::platform
