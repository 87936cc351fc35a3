#pragma once
// Handle of a child process that this program spawned.
#include <sys/types.h>

namespace ombrevia::platform {

class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Forcible termination; failures are the caller's to ignore.
    bool kill();

  private:
    pid_t pid_;
};

} // namespace ombrevia::platform
