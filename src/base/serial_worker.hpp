#pragma once
// One thread that runs what it is handed one at a time, in the order handed over. The window
// gives it the commands that must never run beside each other (the inline commands and the
// window's clean-up), so that they keep their order and exclusion off the main thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ombrevia {

class SerialWorker {
  public:
    SerialWorker();
    // Drops what is still queued, lets the job that runs finish and joins the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues job behind everything queued before. When the worker has no thread (it could not
    // start) the job runs here and now; once the worker is being destroyed it is dropped.
    void post(std::function<void()> job);
    // Runs job behind everything queued before it and returns once it has run. On the calling
    // thread when the worker has no thread, or when called from the worker itself.
    void run_and_wait(const std::function<void()>& job);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once everything above exists
};

} // namespace ombrevia
