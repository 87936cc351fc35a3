#include <gtest/gtest.h>

#include "events/event_flow.hpp"

using namespace ombrevia;
using shell::EventFlow;

namespace {

constexpr std::size_t kLimit = 1000;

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

int call_all(const EventFlow::Waiters& waiters) {
    for (const auto& ready : waiters)
        ready();
    return static_cast<int>(waiters.size());
}

TEST(EventFlow, IsBehindOnlyPastTheLimitCountingWhatIsQueuedAndWhatIsOnItsWay) {
    EventFlow flow(kLimit);
    flow.queued(600);
    EXPECT_FALSE(flow.behind());
    flow.handed(scripts({610}));
    flow.queued(390);
    EXPECT_EQ(flow.backlog(), 1000u);
    EXPECT_FALSE(flow.behind());
    flow.queued(1);
    EXPECT_TRUE(flow.behind());
    Counted counted;
    auto ready = counted.waiter();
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
    const Step steps[] = {{0, 1200, 0}, {1, 900, 0}, {2, 600, 0}, {3, 300, 2}, {4, 0, 0}};
    EventFlow flow(kLimit);
    flow.handed(scripts({300, 300, 300, 300}));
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

TEST(EventFlow, AScriptThatNeverReachedThePageIsDoneWithButOnlyForItsOwnPage) {
    EventFlow flow(kLimit);
    flow.handed(scripts({800, 800}));
    const std::uint64_t first = flow.page();
    Counted counted;
    auto ready = counted.waiter();
    ASSERT_TRUE(flow.wait(ready));
    EXPECT_EQ(call_all(flow.lost(first)), 0);
    EXPECT_EQ(flow.backlog(), 800u);
    EXPECT_EQ(call_all(flow.delivered(1)), 1) << "one lost and one delivered: both done";
    EXPECT_EQ(flow.backlog(), 0u);

    EXPECT_EQ(call_all(flow.reset()), 0);
    flow.handed(scripts({800}));
    EXPECT_EQ(call_all(flow.lost(first)), 0);
    EXPECT_EQ(flow.backlog(), 800u) << "a script of the earlier page says nothing of this one";
}

TEST(EventFlow, ANewPageLetsTheWaitersGoAndCountsAfresh) {
    EventFlow flow(kLimit);
    flow.handed(scripts({700, 700}));
    flow.queued(50);
    ASSERT_EQ(call_all(flow.delivered(0)), 0);
    Counted counted;
    auto ready = counted.waiter();
    ASSERT_TRUE(flow.wait(ready));
    EXPECT_EQ(call_all(flow.reset()), 1);
    EXPECT_EQ(flow.backlog(), 0u);
    flow.handed(scripts({700, 700}));
    EXPECT_EQ(call_all(flow.delivered(1)), 0);
    EXPECT_EQ(flow.backlog(), 700u) << "the new page's first script, not the old one's second";
}

} // namespace
