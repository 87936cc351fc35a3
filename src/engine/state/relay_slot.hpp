#pragma once
// The place of the engine's one WebSocket relay: a start whose engine answers while a relay
// already runs keeps that one, which reconnects by itself, instead of adding another that would
// hand the page every engine message twice.
#include <cstdint>
#include <functional>
#include <mutex>

namespace ombrevia {

class RelaySlot {
  public:
    // True for the caller whose relay runs from now on: none did.
    bool claim();
    // The relay has ended (its runtime stopped): a later start may run one again.
    void release();

    // Set by the running relay: cuts its pause before the next connection short.
    void on_wake(std::function<void()> wake);
    // Asks the running relay to connect now rather than at the end of its pause.
    void wake();
    // Counts the wakes, so that one that came before the pause began is not missed.
    std::uint64_t wakes() const;

  private:
    mutable std::mutex mutex_;
    bool taken_ = false;
    std::function<void()> wake_;
    std::uint64_t wakes_ = 0;
};

} // namespace ombrevia
