#include "shell/bridge/sliced_work.hpp"

#include <chrono>

namespace ombrevia::shell {

namespace {

// A 256 KiB part takes about half a millisecond to hand over.
constexpr auto kSlice = std::chrono::milliseconds(2);

} // namespace

SlicedWork::~SlicedWork() {
    clear();
}

void SlicedWork::add(std::function<void()> piece) {
    pieces_.push_back(std::move(piece));
    if (!source_)
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_some, this, nullptr);
}

void SlicedWork::clear() {
    if (source_)
        g_source_remove(std::exchange(source_, 0));
    // Moved out first: a piece's release must not meet a half-cleared queue.
    std::deque<std::function<void()>> dropped;
    dropped.swap(pieces_);
}

gboolean SlicedWork::run_some(gpointer data) {
    auto* self = static_cast<SlicedWork*>(data);
    const auto end = std::chrono::steady_clock::now() + kSlice;
    do {
        std::function<void()> piece = std::move(self->pieces_.front());
        self->pieces_.pop_front();
        piece();
    } while (!self->pieces_.empty() && std::chrono::steady_clock::now() < end);
    if (!self->pieces_.empty())
        return G_SOURCE_CONTINUE;
    self->source_ = 0;
    return G_SOURCE_REMOVE;
}

} // namespace ombrevia::shell
