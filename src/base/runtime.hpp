#pragma once
// The shared runtime: an io_context served by a pool of threads for timers and sockets, and
// a spawn for command bodies, which block (files, child processes, transfers) and so each get
// a thread of their own rather than a pool slot that a long download could hold.
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace ombrevia {

class Runtime {
  public:
    explicit Runtime(unsigned io_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs fn on a detached thread of its own; nothing keeps or cancels it. False when no
    // thread could be started: fn has then been dropped without running.
    bool spawn(std::function<void()> fn);
    boost::asio::io_context& io() { return io_; }

  private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

} // namespace ombrevia
