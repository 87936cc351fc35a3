/*
 * Starts the io pool threads, stops and joins them on destruction, and runs spawned work on
 * detached threads.
 */
#include "base/runtime.hpp"

#include <cstdio>

namespace ombrevia {

// The work guard keeps io_.run() from returning while no handler is queued; an io_threads of 0
// starts no thread.
Runtime::Runtime(unsigned io_threads) : work_(boost::asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < io_threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        t.join();
}

bool Runtime::spawn(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::exception& e) { // no thread (system_error) or no memory for its state
        std::fprintf(stderr, "[Runtime] could not start a task thread: %s\n", e.what());
        return false;
    }
}

} // namespace ombrevia
