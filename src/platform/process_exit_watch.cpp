/*
 * Opens a pid descriptor for the child, which poll reports as readable once that process has
 * ended.
 */
#include "platform/process_exit_watch.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace ombrevia::platform {

Result<ProcessExitWatch> ProcessExitWatch::open(const ChildProcess& child) {
    // Through syscall: this C library's pidfd header declares it without C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    if (fd < 0)
        return Err{os_error_text(errno)};
    return ProcessExitWatch(UniqueFd(fd));
}

bool ProcessExitWatch::wait() const {
    pollfd entry{fd_.get(), POLLIN, 0};
    while (true) {
        // A signal restarts the wait; any other poll error reports the watch as failed.
        const int n = ::poll(&entry, 1, -1);
        if (n > 0)
            return (entry.revents & POLLIN) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace ombrevia::platform
