#pragma once
// One launch of the engine as the process cell holds it: the child process and a small record
// shared with that launch's health check, stderr relay and exit watcher.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/child_process.hpp"

namespace ombrevia {

// A launch ends when its engine exits, when the stop routine or shutdown takes it, or when a
// newer start replaces it. What is said about a launch stops there.
class LaunchRecord {
  public:
    bool ended() const { return ended_.load(); }

    // Runs report only while the launch goes on, under the lock that ending takes: anything it
    // sends comes before whatever is reported about the end. False once ended.
    bool while_running(const std::function<void()>& report);

    // Idempotent; runs the end hooks (outside the lock) the first time.
    void end();
    // Runs at once when the launch has already ended.
    void on_end(std::function<void()> hook);

    // The stderr relay of this launch: each line it sends, then the end of its stream.
    void note_error_line(std::string_view line);
    void error_stream_finished();
    // The last non-empty stderr line, once the relay has reached the end of its stream or the
    // limit has passed.
    std::string last_error_line(std::chrono::milliseconds limit);

  private:
    std::atomic<bool> ended_{false};
    std::mutex end_mutex_;
    std::vector<std::function<void()>> end_hooks_;

    std::mutex stream_mutex_;
    std::condition_variable stream_done_;
    std::string last_error_line_;
    bool stream_finished_ = false;
};

struct EngineProcess {
    platform::ChildProcess child;
    std::shared_ptr<LaunchRecord> launch = std::make_shared<LaunchRecord>();

    explicit EngineProcess(pid_t pid) : child(pid) {}
    EngineProcess(platform::ChildProcess process, std::shared_ptr<LaunchRecord> record)
        : child(std::move(process)), launch(std::move(record)) {}

    pid_t pid() const { return child.pid(); }
};

} // namespace ombrevia
