#include "engine/state/relay_slot.hpp"

namespace ombrevia {

bool RelaySlot::claim() {
    std::lock_guard lock(mutex_);
    if (taken_)
        return false;
    taken_ = true;
    return true;
}

void RelaySlot::release() {
    std::lock_guard lock(mutex_);
    taken_ = false;
    wake_ = nullptr;
}

void RelaySlot::on_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void RelaySlot::wake() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    // Held while it runs, so that a relay ending meanwhile is not woken after its end.
    if (wake_)
        wake_();
}

std::uint64_t RelaySlot::wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

} // namespace ombrevia
