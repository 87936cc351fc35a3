#pragma once
// A beat every millisecond on the main thread; the longest gap between two beats is the longest
// time the main loop could not turn.
#include <chrono>
#include <glib.h>

namespace ombrevia::bench {

class MainLoopHeartbeat {
  public:
    MainLoopHeartbeat();
    ~MainLoopHeartbeat();
    MainLoopHeartbeat(const MainLoopHeartbeat&) = delete;
    MainLoopHeartbeat& operator=(const MainLoopHeartbeat&) = delete;

    // Main thread. Also counts the gap still open at the time of asking.
    double longest_gap_ms() const;

  private:
    using Clock = std::chrono::steady_clock;
    static gboolean beat(gpointer self);

    guint source_ = 0;
    Clock::time_point last_ = Clock::now();
    Clock::duration longest_{};
};

} // namespace ombrevia::bench
