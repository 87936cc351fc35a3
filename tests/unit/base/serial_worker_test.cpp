/*
 * Checks SerialWorker. Posted jobs run one at a time, in posting order, and never on the posting
 * thread. run_and_wait queues behind earlier jobs and returns only after its own job ran. Called
 * from inside a job, run_and_wait runs at once. Destroying the worker drops queued jobs unrun,
 * releasing their captures, and waits for the running one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/serial_worker.hpp"

using namespace ombrevia;

namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInTheOrderHandedOver) {
    const auto caller = std::this_thread::get_id();
    std::vector<int> order;
    // active counts the jobs inside at one moment, and most_active keeps its peak, which must stay
    // 1.
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    std::atomic<bool> on_caller{false};
    SerialWorker worker;
    for (int i = 0; i < 500; ++i)
        worker.post([&, i] {
            const int now = ++active;
            most_active = std::max(most_active.load(), now);
            on_caller = on_caller || std::this_thread::get_id() == caller;
            // order is a plain vector written only by jobs and read after run_and_wait, once they
            // have run.
            order.push_back(i);
            // The yield gives another thread room to enter, so any overlap would show in
            // most_active.
            std::this_thread::yield();
            --active;
        });
    // Behind everything posted before it, and back only once it ran.
    std::size_t seen = 0;
    worker.run_and_wait([&] { seen = order.size(); });
    EXPECT_EQ(seen, 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(most_active, 1);
    EXPECT_FALSE(on_caller);
}

TEST(SerialWorker, RunAndWaitFromAJobRunsAtOnce) {
    SerialWorker worker;
    bool inner = false;
    // The inner call comes from the worker's own thread, so queueing it and then waiting would
    // wait on itself.
    worker.run_and_wait([&] { worker.run_and_wait([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

// What is still queued is dropped (released, never run) before the running job is waited for.
TEST(SerialWorker, DestroyingDropsTheQueueAndFinishesTheRunningJob) {
    std::promise<void> started, release;
    std::atomic<bool> queued_ran{false}, running_finished{false};
    // Fulfils the promise when destroyed, so released shows that the closure holding the last
    // reference was destroyed.
    struct Guard {
        std::shared_ptr<std::promise<void>> on_release;
        ~Guard() {
            if (on_release)
                on_release->set_value();
        }
    };
    auto worker = std::make_unique<SerialWorker>();
    worker->post([&] {
        started.set_value();
        release.get_future().wait();
        running_finished = true;
    });
    auto guard = std::make_shared<Guard>();
    guard->on_release = std::make_shared<std::promise<void>>();
    auto released = guard->on_release->get_future();
    worker->post([&queued_ran, guard] { queued_ran = true; });
    // After this, only the queued job's closure holds the guard.
    guard.reset();
    started.get_future().wait();
    // The reset runs on another thread because destruction blocks until the first job ends, and
    // only this thread can release that job.
    auto destroyed = std::async(std::launch::async, [&] { worker.reset(); });
    // The queued job is dropped while the first job is still blocked, so the drop happens before
    // the wait.
    released.wait();
    EXPECT_FALSE(queued_ran);
    release.set_value();
    destroyed.wait();
    EXPECT_TRUE(running_finished);
}

} // namespace
