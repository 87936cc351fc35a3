#include "events/event_flow.hpp"

#include <algorithm>

namespace ombrevia::shell {

std::uint64_t EventFlow::handed(const std::vector<std::string>& scripts) {
    queued_ = 0;
    const std::uint64_t first = next_;
    for (const std::string& script : scripts) {
        handed_.push_back({next_++, script.size()});
        handed_bytes_ += script.size();
    }
    return first;
}

EventFlow::Waiters EventFlow::delivered(std::uint64_t last) {
    // A report of the old page can come after the new page's: it never takes the count back.
    delivered_ = std::max(delivered_, last);
    return settle();
}

EventFlow::Waiters EventFlow::lost(std::uint64_t number) {
    // Settled already, or handed to a page before the last reset.
    if (handed_.empty() || number < handed_.front().number ||
        number - handed_.front().number >= handed_.size())
        return {};
    OnItsWay& script = handed_[number - handed_.front().number];
    if (!script.lost) {
        script.lost = true;
        handed_bytes_ -= script.bytes;
    }
    return settle();
}

EventFlow::Waiters EventFlow::reset() {
    queued_ = 0;
    handed_.clear();
    handed_bytes_ = 0;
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
    while (!handed_.empty() && (handed_.front().number <= delivered_ || handed_.front().lost)) {
        if (!handed_.front().lost)
            handed_bytes_ -= handed_.front().bytes;
        handed_.pop_front();
    }
    if (backlog() > limit_ / 2)
        return {};
    return std::exchange(waiters_, {});
}

} // namespace ombrevia::shell
