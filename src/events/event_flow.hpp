#pragma once
// How far the page is behind the events sent its way: the bytes of those queued, handed to the
// web view or waiting in the page's own queue, until the page reports them delivered. A source
// that can wait (the engine's socket) waits while that is more than a bound, and goes on once the
// page is down to half of it, so that it neither stops at every batch nor lets the page run dry.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ombrevia::shell {

// Some four thousand progress messages: enough to keep a fast page busy while the relay reads
// on, and little for an event that waits behind them.
inline constexpr std::size_t kEventBacklogLimit = 512 * 1024;

// Not thread-safe: the window's handle keeps it under its lock. The waiters that come back are
// the caller's to call, outside that lock.
class EventFlow {
  public:
    using Waiter = std::function<void()>;
    using Waiters = std::vector<Waiter>;

    explicit EventFlow(std::size_t limit = kEventBacklogLimit) : limit_(limit) {}

    // An event added to the batch not yet handed over.
    void queued(std::size_t bytes) { queued_ += bytes; }
    // That batch went to the web view as these scripts; answers the number of the first, the
    // others following on. Numbers run on across pages: the page reports the number of the last
    // script it handed out, so that a report says which scripts are done whichever page ran
    // them (the old one runs some after a reload has begun).
    std::uint64_t handed(const std::vector<std::string>& scripts);
    // The page has handed out every script up to this number.
    [[nodiscard]] Waiters delivered(std::uint64_t last);
    // This script never reached a page.
    [[nodiscard]] Waiters lost(std::uint64_t number);
    // A new page, or none: whatever was on its way is gone.
    [[nodiscard]] Waiters reset();

    std::size_t backlog() const { return queued_ + handed_bytes_; }
    bool behind() const { return backlog() > limit_; }
    // Keeps ready for the moment the page has caught up and answers true; false, with ready
    // left to the caller, when it is not behind.
    bool wait(Waiter& ready);

  private:
    struct OnItsWay {
        std::uint64_t number;
        std::size_t bytes;
        bool lost = false;
    };
    Waiters settle();

    std::size_t limit_;
    std::size_t queued_ = 0;
    std::deque<OnItsWay> handed_; // numbered one after another, oldest first
    std::size_t handed_bytes_ = 0;
    std::uint64_t next_ = 1;
    std::uint64_t delivered_ = 0; // the highest number the page reported
    Waiters waiters_;
};

} // namespace ombrevia::shell
