/*
 * Runs download_server.py from this header's folder as a python3 child with piped standard output,
 * and learns its port from the first line the script prints. The constructor blocks until that
 * line arrives. requests() counts the lines of the optional log file, and the destructor kills the
 * child and waits for it.
 */
#pragma once
// The model-host stand-in (download_server.py) as a child process on a free port.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "platform/process_spawn.hpp"

namespace ombrevia::test {

class DownloadServer {
  public:
    // Requests are logged to log_file when one is given.
    explicit DownloadServer(const std::filesystem::path& log_file = {})
        : log_(log_file), child_(start(log_file)) {
        // Reads one byte at a time so nothing past the first newline is taken from the pipe; end
        // of file before any byte means the script never printed a line, and the constructor
        // throws.
        auto out = child_.take_stdout();
        std::string line;
        char c = 0;
        while (::read(out.get(), &c, 1) == 1 && c != '\n')
            line.push_back(c);
        if (line.empty())
            throw std::runtime_error("download_server.py did not start");
        // A first line that is not a number makes std::stoi throw.
        port_ = std::stoi(line);
        // The read end stays open for the server's lifetime, so any later writes to its standard
        // output do not meet a closed pipe.
        stdout_ = std::move(out);
    }
    ~DownloadServer() {
        child_.kill();
        child_.wait();
    }
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    // How many requests arrived so far.
    int requests() const {
        // With no log file given, or none written yet, the stream does not open and the count is
        // 0.
        std::ifstream in(log_);
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

  private:
    static platform::ChildProcess start(const std::filesystem::path& log_file) {
        platform::SpawnRequest request;
        request.program = "python3";
        request.args = {
            (std::filesystem::path(__FILE__).parent_path() / "download_server.py").string()};
        if (!log_file.empty())
            request.args.insert(request.args.end(), {"--log", log_file.string()});
        request.pipe_output = true;
        auto child = platform::spawn_process(request);
        if (!child)
            throw std::runtime_error("cannot start download_server.py: " + child.error());
        return std::move(*child);
    }

    std::filesystem::path log_;
    platform::ChildProcess child_;
    platform::UniqueFd stdout_;
    int port_ = 0;
};

} // namespace ombrevia::test
