#include "shell/window_app_handle.hpp"

#include "platform/known_folders.hpp"

namespace ombrevia::shell {

WindowAppHandle::WindowAppHandle(Runtime& runtime, std::string identifier)
    : runtime_(runtime), identifier_(std::move(identifier)) {}

WindowAppHandle::~WindowAppHandle() {
    detach();
}

void WindowAppHandle::attach(WebKitWebView* view) {
    detach();
    view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
    load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed), this);
}

void WindowAppHandle::detach() {
    if (view_ && load_handler_)
        g_signal_handler_disconnect(view_, load_handler_);
    load_handler_ = 0;
    g_clear_object(&view_);
    listeners_.clear();
}

void WindowAppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    if (!listeners_.wanted(event))
        return;
    // Encoded here, on the emitting thread; only the append holds the lock.
    const std::string encoded = encode_event(event, payload);
    std::lock_guard lock(mutex_);
    pending_.add(encoded);
    if (delivery_scheduled_)
        return;
    // Always through the queue, even on the main thread: a direct call there would overtake
    // events that other threads queued earlier.
    delivery_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_pending, this, nullptr);
}

gboolean WindowAppHandle::deliver_pending(gpointer data) {
    auto* self = static_cast<WindowAppHandle*>(data);
    std::vector<std::string> scripts;
    {
        std::lock_guard lock(self->mutex_);
        scripts = self->pending_.take();
        self->delivery_scheduled_ = false;
    }
    if (!self->view_)
        return G_SOURCE_REMOVE;
    // The web view runs scripts in the order given; a failure (no page yet) is of no interest.
    for (const std::string& script : scripts)
        webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void WindowAppHandle::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new page: its listeners come anew.
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<WindowAppHandle*>(data)->listeners_.clear();
}

Result<std::filesystem::path> WindowAppHandle::app_data_dir() const {
    return platform::app_data_dir(identifier_);
}

} // namespace ombrevia::shell
