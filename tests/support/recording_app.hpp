/*
 * Records every event sent through the application handle so a test can check them afterwards.
 * emit appends the name, payload and time under the mutex and wakes all waiters, so a test thread
 * can block in wait_for_events until code on other threads has sent enough, then take a copy with
 * events().
 */
#pragma once
// A headless application handle that records the events it is asked to send.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "support/time_factor.hpp"

namespace ombrevia::test {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
    std::chrono::steady_clock::time_point at;
};

class RecordingApp : public AppHandle {
  public:
    // With the default empty path, app_data_dir reports an error instead of a folder.
    explicit RecordingApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload, std::chrono::steady_clock::now()});
        // Every waiter wakes and rechecks its own count against the new size.
        changed_.notify_all();
    }
    Result<std::filesystem::path> app_data_dir() const override {
        if (data_dir_.empty())
            return Err{"no application data folder in this test"};
        return data_dir_;
    }
    Runtime& runtime() override { return runtime_; }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // False when fewer than count events have been sent by the limit (scaled for the machine).
    bool wait_for_events(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked first and after each wake, so enough events already recorded
        // return true at once and spurious wakes are ignored.
        return changed_.wait_for(lock, scaled(limit), [&] { return events_.size() >= count; });
    }

  private:
    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    Runtime runtime_{1};
};

} // namespace ombrevia::test
