#pragma once
// The application handle of the real window: events go to the page's listeners, in the order
// they were emitted, from whichever thread emitted them. Each main-loop turn hands the page
// every event queued since the last in one script: one evaluation per event capped the rate
// at some 30,000 events a second.
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>

#include "base/app_handle.hpp"
#include "shell/event_batch.hpp"

namespace ombrevia::shell {

class WindowAppHandle final : public AppHandle {
  public:
    WindowAppHandle(Runtime& runtime, std::string identifier);
    ~WindowAppHandle() override;
    WindowAppHandle(const WindowAppHandle&) = delete;
    WindowAppHandle& operator=(const WindowAppHandle&) = delete;

    // Main thread. Events emitted while no view is attached are dropped.
    void attach(WebKitWebView* view);
    void detach();

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Runtime& runtime() override { return runtime_; }

  private:
    static gboolean deliver_pending(gpointer self);

    Runtime& runtime_;
    std::string identifier_;
    WebKitWebView* view_ = nullptr; // main thread only

    std::mutex mutex_;
    EventBatch pending_;
    bool delivery_scheduled_ = false;
};

} // namespace ombrevia::shell
