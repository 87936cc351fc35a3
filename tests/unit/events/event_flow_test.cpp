/*
 * Tests EventFlow, which counts the bytes of scripts queued or handed to the page and not yet
 * reported back, against a limit. handed numbers a batch of scripts and returns the first number;
 * delivered and lost settle scripts by number, and reset starts a new page. A caller past the
 * limit parks a waiter with wait, and the settling calls return the waiters they release for the
 * caller to run, here done by call_all.
 */
#include <gtest/gtest.h>

#include "events/event_flow.hpp"

using namespace ombrevia;
using shell::EventFlow;

namespace {

constexpr std::size_t kLimit = 1000;

// Placeholder scripts of the given byte sizes; only their lengths count.
std::vector<std::string> scripts(std::initializer_list<std::size_t> sizes) {
    std::vector<std::string> out;
    for (std::size_t size : sizes)
        out.emplace_back(size, 'x');
    return out;
}

// A waiter that counts its calls.
struct Counted {
    int calls = 0;
    EventFlow::Waiter waiter() {
        return [this] { ++calls; };
    }
};

// Runs each released waiter and returns how many there were.
int call_all(const EventFlow::Waiters& waiters) {
    for (const auto& ready : waiters)
        ready();
    return static_cast<int>(waiters.size());
}

TEST(EventFlow, IsBehindOnlyPastTheLimitCountingWhatIsQueuedAndWhatIsOnItsWay) {
    EventFlow flow(kLimit);
    flow.queued(600);
    EXPECT_FALSE(flow.behind());
    // After queuing 600, handing 610 and queuing 390 the backlog is exactly 1000, and being at the
    // limit is not yet behind.
    flow.handed(scripts({610}));
    flow.queued(390);
    EXPECT_EQ(flow.backlog(), 1000u);
    EXPECT_FALSE(flow.behind());
    flow.queued(1);
    EXPECT_TRUE(flow.behind());
    Counted counted;
    auto ready = counted.waiter();
    // Behind, so wait returns true and the waiter is parked.
    EXPECT_TRUE(flow.wait(ready));
    EventFlow idle(kLimit);
    auto other = counted.waiter();
    EXPECT_FALSE(idle.wait(other)) << "not behind: the caller goes on at once";
    EXPECT_TRUE(other) << "and keeps its waiter";
}

// Scripts of 300 bytes: behind at four, caught up at one.
TEST(EventFlow, LetsItsWaitersGoOnceThePageIsDownToHalfTheLimit) {
    struct Step {
        std::uint64_t delivered;
        std::size_t backlog;
        int released;
    };
    // Four 300-byte scripts make 1200, and each step delivers the next one; waiters go only once
    // the backlog is at most 500, half the limit, which first happens at 300 after script 3, and
    // delivered(0) settles nothing.
    const Step steps[] = {{0, 1200, 0}, {1, 900, 0}, {2, 600, 0}, {3, 300, 2}, {4, 0, 0}};
    EventFlow flow(kLimit);
    ASSERT_EQ(flow.handed(scripts({300, 300, 300, 300})), 1u) << "scripts are numbered from 1";
    Counted counted;
    for (int i = 0; i < 2; ++i) {
        auto ready = counted.waiter();
        ASSERT_TRUE(flow.wait(ready));
    }
    for (const Step& step : steps) {
        EXPECT_EQ(call_all(flow.delivered(step.delivered)), step.released) << step.delivered;
        EXPECT_EQ(flow.backlog(), step.backlog) << step.delivered;
    }
    EXPECT_EQ(counted.calls, 2);
}

TEST(EventFlow, AScriptThatNeverReachedThePageIsDoneWithButOnlyItself) {
    EventFlow flow(kLimit);
    // Two 800-byte scripts make 1600, past the limit.
    const std::uint64_t first = flow.handed(scripts({800, 800}));
    Counted counted;
    auto ready = counted.waiter();
    ASSERT_TRUE(flow.wait(ready));
    // Losing the second takes it out of the backlog, but 800 is still above half, so no waiter
    // goes.
    EXPECT_EQ(call_all(flow.lost(first + 1)), 0);
    EXPECT_EQ(flow.backlog(), 800u) << "the first is still on its way";
    EXPECT_EQ(call_all(flow.delivered(first)), 1) << "one delivered and one lost: both done";
    EXPECT_EQ(flow.backlog(), 0u);

    // With no waiter left, reset releases none.
    EXPECT_EQ(call_all(flow.reset()), 0);
    const std::uint64_t next = flow.handed(scripts({800}));
    EXPECT_EQ(next, first + 2) << "numbers run on across pages";
    EXPECT_EQ(call_all(flow.lost(first)), 0);
    EXPECT_EQ(flow.backlog(), 800u) << "a script of the earlier page says nothing of this one";
    EXPECT_EQ(call_all(flow.lost(next + 1)), 0);
    EXPECT_EQ(flow.backlog(), 800u) << "nor one never handed";
}

TEST(EventFlow, ANewPageLetsTheWaitersGoAndCountsAfresh) {
    EventFlow flow(kLimit);
    const std::uint64_t first = flow.handed(scripts({700, 700}));
    flow.queued(50);
    // Number first - 1 was never handed, so it settles nothing and the backlog stays 1450, still
    // behind.
    ASSERT_EQ(call_all(flow.delivered(first - 1)), 0);
    Counted counted;
    auto ready = counted.waiter();
    ASSERT_TRUE(flow.wait(ready));
    // reset releases the parked waiter and drops both queued and handed bytes.
    EXPECT_EQ(call_all(flow.reset()), 1);
    EXPECT_EQ(flow.backlog(), 0u);
    const std::uint64_t next = flow.handed(scripts({700, 700}));
    EXPECT_EQ(call_all(flow.delivered(next)), 0);
    EXPECT_EQ(flow.backlog(), 700u) << "the new page's first script, not the old one's second";
}

// A reload has begun, but the old page still runs what was handed since, and its reports come
// in among the new page's: each settles only the scripts it names.
TEST(EventFlow, AfterAReloadTheOldPagesReportsSettleOnlyWhatItRan) {
    EventFlow flow(kLimit);
    const std::uint64_t old_page = flow.handed(scripts({100, 100}));
    ASSERT_EQ(call_all(flow.delivered(old_page)), 0);
    ASSERT_EQ(call_all(flow.reset()), 0);
    // Handed after the reset and delivered, so it is settled under its own number.
    const std::uint64_t ran_by_old = flow.handed(scripts({100}));
    ASSERT_EQ(call_all(flow.delivered(ran_by_old)), 0);
    // 1500 alone is past the limit.
    const std::uint64_t large = flow.handed(scripts({1500}));
    ASSERT_TRUE(flow.behind());
    Counted counted;
    auto ready = counted.waiter();
    ASSERT_TRUE(flow.wait(ready));
    // This script was handed before the reset, so its report leaves the 1500 still counted.
    EXPECT_EQ(call_all(flow.delivered(old_page + 1)), 0) << "a late report of the old page";
    EXPECT_EQ(flow.backlog(), 1500u);
    // Settling the large one brings the backlog to 0, at most half, so the waiter goes.
    EXPECT_EQ(call_all(flow.delivered(large)), 1) << "the new page handed out the large one";
    EXPECT_EQ(flow.backlog(), 0u);
}

} // namespace
