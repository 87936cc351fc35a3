#pragma once
// The engine source release and the package indexes of the Linux managed setup, served by
// setup_servers.py as a child process on a free port.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/process_spawn.hpp"

namespace ombrevia::test {

class SetupServers {
  public:
    // work: the folder it builds its files in; python: the interpreter to run it with.
    SetupServers(const std::filesystem::path& work, const std::string& python) {
        platform::SpawnRequest request;
        request.program = python;
        request.args = {
            (std::filesystem::path(__FILE__).parent_path() / "setup_servers.py").string(),
            work.string(), "--until-terminated"};
        request.pipe_output = true;
        auto child = platform::spawn_process(request);
        if (!child)
            throw std::runtime_error("cannot start setup_servers.py: " + child.error());
        child_.emplace(std::move(*child));
        stdout_ = child_->take_stdout();
        std::string line;
        char c = 0;
        while (::read(stdout_.get(), &c, 1) == 1 && c != '\n')
            line.push_back(c);
        if (line.empty())
            throw std::runtime_error("setup_servers.py did not start");
        const auto urls = nlohmann::json::parse(line);
        source = urls.at("source");
        cpu_index = urls.at("cpu_index");
        cuda_index = urls.at("cuda_index");
        index = urls.at("index");
        source_tree = urls.at("source_tree");
        log_ = urls.at("requests").get<std::string>();
        work_ = urls.at("work").get<std::string>();
    }
    ~SetupServers() {
        ::kill(child_->pid(), SIGTERM);
        child_->wait();
    }
    SetupServers(const SetupServers&) = delete;
    SetupServers& operator=(const SetupServers&) = delete;

    std::string source, cpu_index, cuda_index, index;
    std::string source_tree; // git's tree id of the release's top folder

    // The built source release, and the folder of one index's wheels ("cpu", "cuda",
    // "general"): a wheel moved out of it is missing from the index.
    std::filesystem::path source_archive() const { return work_ / "source" / "v0.3.64.tar.gz"; }
    std::filesystem::path wheels(const std::string& role) const { return work_ / "wheels" / role; }

    std::vector<std::string> requests(const std::string& prefix = "") const {
        std::vector<std::string> paths;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                paths.push_back(line);
        return paths;
    }

  private:
    std::optional<platform::ChildProcess> child_;
    platform::UniqueFd stdout_;
    std::filesystem::path log_, work_;
};

} // namespace ombrevia::test
