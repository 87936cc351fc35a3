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
    // That batch went to the web view as these scripts, which the page counts in turn.
    void handed(const std::vector<std::string>& scripts);
    // The page has delivered this many scripts since its bridge started.
    [[nodiscard]] Waiters delivered(std::uint64_t count);
    // A script handed over while page() was this never reached the page.
    [[nodiscard]] Waiters lost(std::uint64_t page);
    // A new page, or none: whatever was on its way is gone.
    [[nodiscard]] Waiters reset();
    std::uint64_t page() const { return page_; }

    std::size_t backlog() const { return queued_ + handed_bytes_; }
    bool behind() const { return backlog() > limit_; }
    // Keeps ready for the moment the page has caught up and answers true; false, with ready
    // left to the caller, when it is not behind.
    bool wait(Waiter& ready);

  private:
    Waiters settle();

    std::size_t limit_;
    std::size_t queued_ = 0;
    std::deque<std::size_t> handed_; // the sizes of the scripts on their way, oldest first
    std::size_t handed_bytes_ = 0;
    std::uint64_t settled_ = 0; // scripts of this page delivered or lost
    std::uint64_t delivered_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t page_ = 0;
    Waiters waiters_;
};

} // namespace ombrevia::shell
