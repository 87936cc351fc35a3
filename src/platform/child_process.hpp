#pragma once
// Handle of a child process that this program spawned, with the read ends of its output pipes
// when it was given pipes.
#include <chrono>
#include <optional>
#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace ombrevia::platform {

class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
        : pid_(pid), stdout_(std::move(stdout_pipe)), stderr_(std::move(stderr_pipe)) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Forcible termination. Does nothing once reaped, since the number may then belong to
    // another process; a child that has already ended needs nothing more.
    void kill();
    // Blocks until the process has ended and reaps it. Its wait status, or -1 when it was
    // already reaped.
    int wait();
    // Waits at most limit and reaps the process if it ended by then: its wait status (-1 when
    // it was already reaped), or nullopt while the kernel has not let go of it.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

  private:
    // One non-blocking reap attempt: the wait status, -1 when it is no longer ours to reap, or
    // nullopt while it has not ended.
    std::optional<int> try_reap();

    pid_t pid_;
    bool reaped_ = false;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

} // namespace ombrevia::platform
