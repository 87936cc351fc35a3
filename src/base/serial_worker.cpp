#include "base/serial_worker.hpp"

#include <cstdio>
#include <exception>
#include <pthread.h>

namespace ombrevia {

namespace {

// A job is expected to end every fault itself (command bodies answer with an error); one that
// escapes is reported, never allowed to end the process from this thread.
void run_guarded(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[SerialWorker] a job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[SerialWorker] a job failed\n");
    }
}

} // namespace

SerialWorker::SerialWorker() {
    try {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "serial-worker");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[SerialWorker] no thread, jobs run where they are handed over: %s\n",
                     e.what());
    }
}

SerialWorker::~SerialWorker() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // Outside the lock, before the wait: a dropped job may still release what it holds.
    dropped.clear();
    if (thread_.joinable())
        thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    if (!thread_.joinable()) {
        run_guarded(job);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // the job is dropped here, outside the lock
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::run_and_wait(const std::function<void()>& job) {
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
        run_guarded(job);
        return;
    }
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    post([&] {
        run_guarded(job);
        std::lock_guard lock(done_mutex);
        done = true;
        done_changed.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return done; });
}

void SerialWorker::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(job);
    }
}

} // namespace ombrevia
