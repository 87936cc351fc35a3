#pragma once
// Tells when one child process has ended, without reaping it: the descriptor names exactly that
// process, so whoever reaps it (and whatever later takes its number) cannot confuse the watch.
#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia::platform {

class ProcessExitWatch {
  public:
    // Open it while the child is still unreaped; fails with the system's error text.
    static Result<ProcessExitWatch> open(const ChildProcess& child);

    // Blocks until the process has ended; it stays unreaped. False when the watch itself
    // failed, which says nothing about the process.
    bool wait() const;

  private:
    explicit ProcessExitWatch(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace ombrevia::platform
