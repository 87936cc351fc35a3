#include "shell/bridge/reply_context.hpp"

namespace ombrevia::shell {

namespace {

// How long a context object is held after WebKit last handed us a value in it: a tenth of the
// time WebKit keeps the context after its last use. Replies to quick commands come within it.
constexpr gint64 kHoldMicroseconds = G_USEC_PER_SEC;

} // namespace

struct ReplyContext::Shared {
    JSCContext* held = nullptr;
    gint64 held_until = 0;
    guint drop_source = 0;
    std::deque<Use> waiting;
    bool asking = false;

    ~Shared() { drop(); }

    void hold(JSCContext* context) {
        if (context != held) {
            g_object_ref(context);
            drop();
            held = context;
        }
        held_until = g_get_monotonic_time() + kHoldMicroseconds;
        if (!drop_source)
            drop_source = g_timeout_add(kHoldMicroseconds / 1000, on_drop_time, this);
    }

    // Within the hold, the context is one WebKit keeps: our release is not its last.
    void drop() {
        if (drop_source)
            g_source_remove(std::exchange(drop_source, 0));
        if (held)
            g_object_unref(std::exchange(held, nullptr));
    }

    JSCContext* usable() {
        if (held && g_get_monotonic_time() >= held_until)
            drop();
        return held;
    }

    void run_waiting(JSCContext* found) {
        // Moved out first: a use may queue another.
        std::deque<Use> uses;
        uses.swap(waiting);
        for (Use& use : uses)
            use(found);
    }

    static gboolean on_drop_time(gpointer data) {
        auto* self = static_cast<Shared*>(data);
        const gint64 left = self->held_until - g_get_monotonic_time();
        if (left > 0) {
            // Noted again meanwhile: wait for the rest.
            self->drop_source =
                g_timeout_add(static_cast<guint>(left / 1000) + 1, on_drop_time, self);
            return G_SOURCE_REMOVE;
        }
        self->drop_source = 0;
        self->drop();
        return G_SOURCE_REMOVE;
    }
};

namespace {

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<ReplyContext::Shared>> weak(
        static_cast<std::weak_ptr<ReplyContext::Shared>*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    g_clear_error(&error);
    if (auto shared = weak->lock()) {
        shared->asking = false;
        JSCContext* found = value ? jsc_value_get_context(value) : nullptr;
        // Nothing waits after a clear: nothing to hold for.
        if (found && !shared->waiting.empty())
            shared->hold(found);
        shared->run_waiting(found);
    }
    if (value)
        g_object_unref(value);
}

} // namespace

ReplyContext::ReplyContext() : shared_(std::make_shared<Shared>()) {}

ReplyContext::~ReplyContext() {
    clear();
}

void ReplyContext::note(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    shared_->hold(context);
    // Replies waiting for a context take this one rather than wait for the page's answer.
    if (!shared_->waiting.empty())
        shared_->run_waiting(context);
}

void ReplyContext::with_context(WebKitWebView* view, Use use) {
    if (shared_->waiting.empty()) {
        if (JSCContext* context = shared_->usable()) {
            g_object_ref(context);
            use(context);
            g_object_unref(context);
            return;
        }
    }
    shared_->waiting.push_back(std::move(use));
    if (shared_->asking)
        return;
    if (!view) {
        shared_->run_waiting(nullptr);
        return;
    }
    // Whatever the page returns comes in a context WebKit keeps.
    shared_->asking = true;
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, on_answer,
                                        new std::weak_ptr<Shared>(shared_));
}

void ReplyContext::clear() {
    std::deque<Use> dropped;
    dropped.swap(shared_->waiting);
    shared_->drop();
}

} // namespace ombrevia::shell
