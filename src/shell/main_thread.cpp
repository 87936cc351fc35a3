/*
 * Queues fn on the default main context, which GLib runs at once if the calling thread owns that
 * context; the heap copy is freed by destroy afterwards.
 */
#include "shell/main_thread.hpp"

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
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                               new std::function<void()>(std::move(fn)), destroy);
}

} // namespace ombrevia::shell
