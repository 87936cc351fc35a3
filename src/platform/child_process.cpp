#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ombrevia::platform {

namespace {

// A process that has ended but that a tracer still holds is reported ended by its descriptor
// while its parent cannot reap it yet; between attempts the wait then sleeps this long.
constexpr std::chrono::milliseconds kRetryStep{10};

} // namespace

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

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGKILL);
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

std::optional<int> ChildProcess::try_reap() {
    if (pid_ <= 0 || reaped_)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return std::nullopt;
    reaped_ = true;
    return r == pid_ ? status : -1;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (auto status = try_reap())
        return status;
    // Through syscall: this C library's pidfd header declares it without C linkage.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return try_reap();
        bool readable = false;
        if (pidfd) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            readable = ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
        }
        if (auto status = try_reap())
            return status;
        // Without a descriptor, or ended yet still held: try again shortly.
        if (!pidfd || readable)
            std::this_thread::sleep_for(std::min(kRetryStep, left));
    }
}

} // namespace ombrevia::platform
