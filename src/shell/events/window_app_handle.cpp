#include "shell/events/window_app_handle.hpp"

#include "platform/known_folders.hpp"

namespace ombrevia::shell {

namespace {

// One script handed to the page, for the answer to its evaluation.
struct Evaluation {
    WindowAppHandle* handle;
    std::uint64_t number;
};

} // namespace

template <class Change> void WindowAppHandle::update_flow(Change change) {
    EventFlow::Waiters waiters;
    {
        std::lock_guard lock(mutex_);
        waiters = change(flow_);
    }
    for (auto& ready : waiters)
        ready();
}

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
    update_flow([](EventFlow& flow) { return flow.reset(); });
}

void WindowAppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    if (!listeners_.wanted(event))
        return;
    // Encoded here, on the emitting thread; only the append holds the lock.
    const std::string encoded = encode_event(event, payload);
    std::lock_guard lock(mutex_);
    pending_.add(encoded);
    flow_.queued(encoded.size());
    if (delivery_scheduled_)
        return;
    // Always through the queue, even on the main thread: a direct call there would overtake
    // events that other threads queued earlier.
    delivery_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_pending, this, nullptr);
}

bool WindowAppHandle::page_is_behind() const {
    std::lock_guard lock(mutex_);
    return flow_.behind();
}

void WindowAppHandle::when_page_catches_up(std::function<void()> ready) {
    {
        std::lock_guard lock(mutex_);
        if (flow_.wait(ready))
            return;
    }
    ready();
}

void WindowAppHandle::page_delivered(std::uint64_t last) {
    update_flow([last](EventFlow& flow) { return flow.delivered(last); });
}

gboolean WindowAppHandle::deliver_pending(gpointer data) {
    auto* self = static_cast<WindowAppHandle*>(data);
    std::vector<std::string> scripts;
    std::uint64_t first = 0;
    self->update_flow([self, &scripts, &first](EventFlow& flow) {
        scripts = self->pending_.take();
        self->delivery_scheduled_ = false;
        if (!self->view_)
            return flow.reset();
        first = flow.handed(scripts);
        return EventFlow::Waiters{};
    });
    if (!self->view_)
        return G_SOURCE_REMOVE;
    for (std::size_t i = 0; i < scripts.size(); ++i)
        number_script(scripts[i], first + i);
    // The web view runs scripts in the order given. One that fails (no page yet) reached no
    // page, which will never report it: it is done with.
    for (std::size_t i = 0; i < scripts.size(); ++i)
        webkit_web_view_evaluate_javascript(
            self->view_, scripts[i].data(), static_cast<gssize>(scripts[i].size()), nullptr,
            nullptr, nullptr, evaluated, new Evaluation{self, first + i});
    return G_SOURCE_REMOVE;
}

void WindowAppHandle::evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    const Evaluation evaluation = *static_cast<Evaluation*>(data);
    delete static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value)
        g_object_unref(value);
    if (!error)
        return;
    g_error_free(error);
    evaluation.handle->update_flow(
        [number = evaluation.number](EventFlow& flow) { return flow.lost(number); });
}

void WindowAppHandle::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED)
        return;
    // A new page: its listeners come anew, and what went to the old one is gone with it.
    auto* self = static_cast<WindowAppHandle*>(data);
    self->listeners_.clear();
    self->update_flow([](EventFlow& flow) { return flow.reset(); });
}

Result<std::filesystem::path> WindowAppHandle::app_data_dir() const {
    return platform::app_data_dir(identifier_);
}

} // namespace ombrevia::shell
