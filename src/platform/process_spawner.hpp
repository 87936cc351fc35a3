#pragma once
// One thread that starts children, one request after another, and lives as long as its owner.
// The kernel's parent-death signal follows the thread that forked a child, not the process: a
// child spawned to end with this program must come from a thread that ends only with it, never
// from a short-lived task thread.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "platform/process_spawn.hpp"

namespace ombrevia::platform {

class ProcessSpawner {
  public:
    // Starts the thread; a thread that cannot start throws std::system_error, as std::thread.
    ProcessSpawner();
    // Ends the thread, and with it every child it started with end_with_parent.
    ~ProcessSpawner();
    ProcessSpawner(const ProcessSpawner&) = delete;
    ProcessSpawner& operator=(const ProcessSpawner&) = delete;

    // Runs spawn_process on the spawner's thread and hands back its result.
    Result<ChildProcess> spawn(SpawnRequest request);

  private:
    struct Job {
        SpawnRequest request;
        std::promise<Result<ChildProcess>> done;
    };
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ombrevia::platform
