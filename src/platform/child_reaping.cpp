#include "platform/child_reaping.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

namespace ombrevia::platform {

std::optional<int> reap_within(ChildProcess child, std::chrono::milliseconds limit) {
    if (auto status = child.wait_for(limit))
        return status;
    const pid_t pid = child.pid();
    try {
        std::thread([held = std::move(child)]() mutable { held.wait(); }).detach();
    } catch (const std::system_error& e) {
        // The dropped handle still reaps it if it has ended by then.
        std::fprintf(stderr, "[Process] cannot start a thread to reap process %d: %s\n",
                     static_cast<int>(pid), e.what());
    }
    return std::nullopt;
}

} // namespace ombrevia::platform
