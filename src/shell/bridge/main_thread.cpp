#include "shell/bridge/main_thread.hpp"

#include <glib.h>

namespace ombrevia::shell {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void run_on_main_thread(std::function<void()> fn) {
    GMainContext* context = g_main_context_default();
    // Not g_main_context_invoke: while the loop does not run (before it starts, after it ended)
    // that lets any thread take the context and call fn itself, off the main thread.
    if (g_main_context_is_owner(context)) {
        fn();
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace ombrevia::shell
