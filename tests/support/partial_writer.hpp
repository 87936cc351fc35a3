#pragma once
// A child process that writes a partial file through the real code and then waits, holding it,
// until it is killed: the writer of a download that a SIGKILL cuts short.
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/partial_file.hpp"

namespace ombrevia::test {

class PartialWriter {
  public:
    explicit PartialWriter(const std::filesystem::path& target) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            auto file = PartialFile::create_beside(target);
            if (!file || !file->append(std::string(4096, 'p')))
                ::_exit(1);
            const std::string path = file->path().string() + "\n";
            if (::write(pipe_fds[1], path.data(), path.size()) != ssize_t(path.size()))
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(pipe_fds[1]);
        std::string line;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(pipe_fds[0]);
        path_ = line;
    }
    ~PartialWriter() { kill(); }
    PartialWriter(const PartialWriter&) = delete;
    PartialWriter& operator=(const PartialWriter&) = delete;

    // Empty when the child could not write its file.
    const std::filesystem::path& path() const { return path_; }

    // SIGKILL, then reaped: nothing of the writer runs any more.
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
