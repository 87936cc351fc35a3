#include "events/event_flow.hpp"

namespace ombrevia::shell {

void EventFlow::handed(const std::vector<std::string>& scripts) {
    queued_ = 0;
    for (const std::string& script : scripts) {
        handed_.push_back(script.size());
        handed_bytes_ += script.size();
    }
}

EventFlow::Waiters EventFlow::delivered(std::uint64_t count) {
    // The page's own count, taken as it stands: one that went down comes from a new page.
    delivered_ = count;
    return settle();
}

EventFlow::Waiters EventFlow::lost(std::uint64_t page) {
    if (page != page_)
        return {};
    ++lost_;
    return settle();
}

EventFlow::Waiters EventFlow::reset() {
    ++page_;
    queued_ = 0;
    handed_.clear();
    handed_bytes_ = 0;
    settled_ = delivered_ = lost_ = 0;
    return std::exchange(waiters_, {});
}

bool EventFlow::wait(Waiter& ready) {
    if (!behind())
        return false;
    waiters_.push_back(std::move(ready));
    return true;
}

EventFlow::Waiters EventFlow::settle() {
    // The page hands out scripts in the order they came, so the oldest are the ones done.
    while (settled_ < delivered_ + lost_ && !handed_.empty()) {
        handed_bytes_ -= handed_.front();
        handed_.pop_front();
        ++settled_;
    }
    if (backlog() > limit_ / 2)
        return {};
    return std::exchange(waiters_, {});
}

} // namespace ombrevia::shell
