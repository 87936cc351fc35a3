/*
 * Keeps one launch's end state and its stderr tail under two separate mutexes: end_mutex_ orders
 * reports against ending, while stream_mutex_ and stream_done_ let a reader wait for the relay's
 * last line.
 */
#include "engine/state/engine_launch.hpp"

namespace ombrevia {

bool LaunchRecord::while_running(const std::function<void()>& report) {
    std::lock_guard lock(end_mutex_);
    if (ended_.load())
        return false;
    report();
    return true;
}

void LaunchRecord::end() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(end_mutex_);
        if (ended_.exchange(true))
            return;
        // The hooks are taken out under the lock and run after it, so a hook that calls on_end or
        // while_running does not deadlock.
        hooks.swap(end_hooks_);
    }
    for (auto& hook : hooks)
        hook();
}

void LaunchRecord::on_end(std::function<void()> hook) {
    {
        std::lock_guard lock(end_mutex_);
        if (!ended_.load()) {
            end_hooks_.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

void LaunchRecord::note_error_line(std::string_view line) {
    std::lock_guard lock(stream_mutex_);
    last_error_line_.assign(line);
}

void LaunchRecord::error_stream_finished() {
    {
        std::lock_guard lock(stream_mutex_);
        stream_finished_ = true;
    }
    stream_done_.notify_all();
}

std::string LaunchRecord::last_error_line(std::chrono::milliseconds limit) {
    std::unique_lock lock(stream_mutex_);
    // If the limit passes first, the line noted so far is returned.
    stream_done_.wait_for(lock, limit, [&] { return stream_finished_; });
    return last_error_line_;
}

} // namespace ombrevia
