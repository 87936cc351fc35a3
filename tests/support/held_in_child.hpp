#pragma once
// A child process that makes something through the real code (a partial file, a private folder)
// and then waits, holding it, until it is killed: the owner that a SIGKILL cuts short.
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ombrevia::test {

class HeldInChild {
  public:
    // Called by the child with the path of what it made; never returns.
    using Hold = std::function<void(const std::filesystem::path&)>;

    // make runs in the child and calls hold once it has made its thing; a make that returns
    // could not make it.
    explicit HeldInChild(const std::function<void(const Hold&)>& make) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            make([&](const std::filesystem::path& path) {
                const std::string line = path.string() + "\n";
                if (::write(pipe_fds[1], line.data(), line.size()) != ssize_t(line.size()))
                    ::_exit(1);
                for (;;)
                    ::pause();
            });
            ::_exit(1);
        }
        ::close(pipe_fds[1]);
        std::string line;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(pipe_fds[0]);
        path_ = line;
    }
    ~HeldInChild() { kill(); }
    HeldInChild(const HeldInChild&) = delete;
    HeldInChild& operator=(const HeldInChild&) = delete;

    // Empty when the child could not make it.
    const std::filesystem::path& path() const { return path_; }

    // SIGKILL, then reaped: nothing of the child runs any more.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    std::filesystem::path path_;
};

} // namespace ombrevia::test
