#pragma once
// The native half of the bridge: the page posts invocations on a script message channel, and
// every reply goes back on the main thread, whichever thread gave it. Only our own page may
// invoke: the message must carry the token of the injected script, and the view must be showing
// our origin.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/serial_worker.hpp"
#include "shell/bridge/invoke_router.hpp"

namespace ombrevia::shell {

// Invocations whose names pass the filter run on the worker: in the order the page sent them,
// one at a time, never on the main thread. The others run where the page's message arrives.
struct SerialCommands {
    SerialWorker* worker = nullptr;
    CommandFilter names;
};

class Bridge {
  public:
    Bridge(AppHandle& app, CommandHandler commands, const PluginRouter& plugins,
           SerialCommands serial = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Injects the page's half (with page_config as window.ombrevia.config) and the plug-ins'
    // page scripts and opens the channel; before the view loads anything.
    void attach(WebKitWebView* view, WebKitUserContentManager* content,
                const nlohmann::json& page_config = nlohmann::json::object());
    // The view is gone: replies still on their way are dropped.
    void detach();
    // Main thread: told the number of the last event script that the page reports handed out.
    void on_events_delivered(std::function<void(std::uint64_t)> told);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace ombrevia::shell
