#pragma once
// A child that has ended but that its parent cannot reap yet, the way a process stuck in the
// kernel stays unreapable: a second process traces it and then only sleeps. Once the traced
// process dies, its zombie is the tracer's to collect first; the parent can reap it only after
// the tracer has gone.
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "platform/process_list.hpp"
#include "platform/process_spawn.hpp"

namespace ombrevia::test {

class TracerHold {
  public:
    explicit TracerHold(pid_t pid) {
        platform::SpawnRequest request;
        request.program = "python3";
        request.args = {"-c",
                        "import ctypes, sys, time\n"
                        "libc = ctypes.CDLL(None, use_errno=True)\n"
                        "PTRACE_SEIZE = 0x4206\n"
                        "if libc.ptrace(PTRACE_SEIZE, int(sys.argv[1]), None, None) != 0:\n"
                        "    print('ptrace failed: errno', ctypes.get_errno(), flush=True)\n"
                        "    sys.exit(1)\n"
                        "print('holding', flush=True)\n"
                        "time.sleep(600)\n",
                        std::to_string(pid)};
        request.pipe_output = true;
        auto child = platform::spawn_process(request);
        if (!child) {
            verdict_ = child.error();
            return;
        }
        tracer_.emplace(std::move(*child));
        out_ = tracer_->take_stdout();
        char c;
        while (::read(out_.get(), &c, 1) == 1 && c != '\n')
            verdict_ += c;
    }
    ~TracerHold() { release(); }
    TracerHold(const TracerHold&) = delete;
    TracerHold& operator=(const TracerHold&) = delete;

    // False where tracing is not allowed (an unprivileged run under a strict ptrace policy).
    bool holding() const { return verdict_ == "holding"; }
    const std::string& verdict() const { return verdict_; }

    // Ends the tracer: the traced zombie passes to its parent.
    void release() {
        if (!tracer_)
            return;
        tracer_->kill();
        tracer_->wait();
        tracer_.reset();
    }

  private:
    std::optional<platform::ChildProcess> tracer_;
    platform::UniqueFd out_;
    std::string verdict_;
};

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the process is gone. Read
// without a stream: a file stream throws when the process goes away in the middle of the read.
inline char process_state(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return 0;
    const auto entry = platform::parse_proc_stat(std::string(buffer, static_cast<std::size_t>(n)));
    return entry ? entry->state : 0;
}

} // namespace ombrevia::test
