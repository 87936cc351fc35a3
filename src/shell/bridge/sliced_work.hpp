#pragma once
// Main-thread work in pieces: each turn of the main loop runs pieces for about two
// milliseconds (at least one), then lets the loop go on. For requests that the page sends all at
// once, the parts of a large reply or upload: answered in one go they held the loop for as long
// as the whole transfer took. Main thread only.
#include <glib.h>

#include <deque>
#include <functional>

namespace ombrevia::shell {

class SlicedWork {
  public:
    SlicedWork() = default;
    ~SlicedWork();
    SlicedWork(const SlicedWork&) = delete;
    SlicedWork& operator=(const SlicedWork&) = delete;

    // Runs piece after the pieces added before it, from a later turn of the loop.
    void add(std::function<void()> piece);
    // Drops the pieces not run yet.
    void clear();

  private:
    static gboolean run_some(gpointer self);

    std::deque<std::function<void()>> pieces_;
    guint source_ = 0;
};

} // namespace ombrevia::shell
