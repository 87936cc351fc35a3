/*
 * Starts fixtures/downloads/file_server.py with the chosen interpreter, the folder to serve and
 * the request log path, and reads the port from the first line the script prints before the
 * constructor returns. requests() gives the logged paths one per line, in log order. The
 * destructor sends SIGTERM and waits for the child.
 */
#pragma once
// A local stand-in for the public download sites: a Python standard-library HTTP server child
// that serves one folder and logs the paths asked for.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/process_spawn.hpp"

namespace ombrevia::test {

class FileServer {
  public:
    // python: the interpreter to run it with; a version manager's shim only slows it down.
    FileServer(std::filesystem::path folder, std::filesystem::path request_log,
               const std::string& python = "python3")
        : folder_(std::move(folder)), log_(std::move(request_log)) {
        platform::SpawnRequest request;
        request.program = python;
        // The script is found from this header's source path, one folder up from support, so the
        // test's working directory does not matter.
        request.args = {(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
                         "downloads" / "file_server.py")
                            .string(),
                        folder_.string(), log_.string()};
        request.pipe_output = true;
        auto child = platform::spawn_process(request);
        if (!child)
            throw std::runtime_error(child.error());
        // The optional lets the member start empty and be filled only once the spawn has
        // succeeded.
        child_.emplace(std::move(*child));
        stdout_ = child_->take_stdout();
        std::string line;
        char c;
        // Reads byte by byte up to the first newline; an empty line, from a child that closed its
        // output first, throws, and a line that is not a number makes std::stoi throw.
        while (::read(stdout_.get(), &c, 1) == 1 && c != '\n')
            line.push_back(c);
        if (line.empty())
            throw std::runtime_error("the file server did not start");
        port_ = std::stoi(line);
    }
    ~FileServer() {
        ::kill(child_->pid(), SIGTERM);
        child_->wait();
    }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::filesystem::path& folder() const { return folder_; }

    // Rereads the whole log on each call; a log file not yet created gives an empty list.
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            paths.push_back(line);
        return paths;
    }

  private:
    std::filesystem::path folder_, log_;
    std::optional<platform::ChildProcess> child_;
    platform::UniqueFd stdout_;
    int port_ = 0;
};

} // namespace ombrevia::test
