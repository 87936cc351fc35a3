/*
 * Measures how long the GLib main loop goes without turning. A 1 ms timeout keeps the largest
 * interval between its calls, and the destructor removes that timeout so it never fires on a freed
 * object.
 */
#include "main_loop_heartbeat.hpp"

#include <algorithm>

namespace ombrevia::bench {

MainLoopHeartbeat::MainLoopHeartbeat() : source_(g_timeout_add(1, beat, this)) {}

MainLoopHeartbeat::~MainLoopHeartbeat() {
    g_source_remove(source_);
}

double MainLoopHeartbeat::longest_gap_ms() const {
    const auto gap = std::max(longest_, Clock::now() - last_);
    return std::chrono::duration<double, std::milli>(gap).count();
}

gboolean MainLoopHeartbeat::beat(gpointer data) {
    auto* self = static_cast<MainLoopHeartbeat*>(data);
    const auto now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
}

} // namespace ombrevia::bench
