#pragma once
// The application handle of the real window: events go to the page's listeners, in the order
// they were emitted, from whichever thread emitted them; an event of a name no listener of the
// page's waits for is dropped at once. Each main-loop turn hands the page every event queued
// since the last in one script: one evaluation per event capped the rate at some 30,000 events
// a second.
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>

#include "base/app_handle.hpp"
#include "shell/event_batch.hpp"
#include "shell/page_listeners.hpp"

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

    // What the page's listeners wait for, as the event plug-in hears it.
    PageListeners& listeners() { return listeners_; }

  private:
    static gboolean deliver_pending(gpointer self);
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    Runtime& runtime_;
    std::string identifier_;
    WebKitWebView* view_ = nullptr; // main thread only
    gulong load_handler_ = 0;
    PageListeners listeners_;

    std::mutex mutex_;
    EventBatch pending_;
    bool delivery_scheduled_ = false;
};

} // namespace ombrevia::shell
