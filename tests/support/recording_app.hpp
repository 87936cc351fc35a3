#pragma once
// A headless application handle that records the events it is asked to send.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"

namespace ombrevia::test {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingApp : public AppHandle {
  public:
    explicit RecordingApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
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

  private:
    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    Runtime runtime_{1};
};

} // namespace ombrevia::test
