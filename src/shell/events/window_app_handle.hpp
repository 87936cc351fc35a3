#pragma once
// The application handle of the real window: events go to the page's listeners, in the order
// they were emitted, from whichever thread emitted them; an event of a name no listener of the
// page's waits for is dropped at once. Each main-loop turn hands the page every event queued
// since the last in one script: one evaluation per event capped the rate at some 30,000 events
// a second. The page reports the scripts it has delivered, so the handle knows how far behind
// it is, and a source that can wait does while it is too far.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "base/app_handle.hpp"
#include "events/event_batch.hpp"
#include "events/event_flow.hpp"
#include "events/page_listeners.hpp"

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
    bool page_is_behind() const override;
    void when_page_catches_up(std::function<void()> ready) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Runtime& runtime() override { return runtime_; }

    // What the page's listeners wait for, as the event plug-in hears it.
    PageListeners& listeners() { return listeners_; }
    // Main thread: the page has handed out every script up to this number.
    void page_delivered(std::uint64_t last);

  private:
    static gboolean deliver_pending(gpointer self);
    static void evaluated(GObject* view, GAsyncResult* result, gpointer data);
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    // Changes the flow under the lock, then calls the waiters that the change let go.
    template <class Change> void update_flow(Change change);

    Runtime& runtime_;
    std::string identifier_;
    WebKitWebView* view_ = nullptr; // main thread only
    gulong load_handler_ = 0;
    PageListeners listeners_;

    mutable std::mutex mutex_;
    EventBatch pending_;
    EventFlow flow_;
    bool delivery_scheduled_ = false;
};

} // namespace ombrevia::shell
