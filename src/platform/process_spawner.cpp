#include "platform/process_spawner.hpp"

#include <csignal>
#include <exception>
#include <pthread.h>

namespace ombrevia::platform {

ProcessSpawner::ProcessSpawner() : thread_([this] { serve(); }) {}

ProcessSpawner::~ProcessSpawner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Result<ChildProcess> ProcessSpawner::spawn(SpawnRequest request) {
    std::future<Result<ChildProcess>> result;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return Err{"the process spawner has stopped"};
        jobs_.push_back(Job{std::move(request), {}});
        result = jobs_.back().done.get_future();
    }
    wake_.notify_one();
    return result.get();
}

void ProcessSpawner::serve() {
    // Signals meant for the program go to its other threads; each child sets its own mask.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job.done.set_value(spawn_process(job.request));
        } catch (const std::exception& e) {
            // Out of memory, say: the caller gets the reason, the thread goes on.
            job.done.set_value(Err{e.what()});
        }
        lock.lock();
    }
}

} // namespace ombrevia::platform
