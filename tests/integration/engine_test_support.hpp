#pragma once
// Engine roots, waiting and /proc checks for the tests that run the test engine.
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/process/engine_stop.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/process_list.hpp"
#include "platform/process_spawn.hpp"
#include "support/processes.hpp"
#include "support/recording_app.hpp"

namespace ombrevia::test {

namespace fs = std::filesystem;

inline fs::path test_engine_dir() {
    return fs::path(__FILE__).parent_path().parent_path() / "engine";
}

// A fresh folder; name_part lets a test put quotes, blanks or other letters into the path.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name_part = "") {
        std::string tmpl = (fs::temp_directory_path() / "omb-engine-XXXXXX").string();
        path = fs::path(::mkdtemp(tmpl.data()));
        if (!name_part.empty()) {
            path /= name_part;
            fs::create_directories(path);
        }
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(name_root(), ec);
    }
    fs::path name_root() const {
        for (auto p = path; p.has_parent_path(); p = p.parent_path())
            if (p.filename().string().rfind("omb-engine-", 0) == 0)
                return p;
        return path;
    }
};

// An engine root of the test engine; config holds its knobs (test_engine.json).
inline fs::path make_engine_root(const fs::path& dir, const nlohmann::json& config = nullptr) {
    platform::SpawnRequest request;
    request.program = "python3";
    request.args = {(test_engine_dir() / "make_root.py").string(), dir.string()};
    if (!config.is_null()) {
        request.args.push_back("--config");
        request.args.push_back(config.dump());
    }
    auto run = platform::run_captured(request);
    if (!run || run->wait_status != 0)
        throw std::runtime_error("make_root.py failed: " + (run ? run->err : run.error()));
    return dir;
}

// Turns a test-engine root into an engine tree of three processes: main.py starts two more
// interpreters (their pids in children.txt) and then runs the test engine itself.
inline fs::path make_engine_tree_root(const fs::path& dir, const nlohmann::json& config = nullptr) {
    make_engine_root(dir, config);
    const auto comfy = dir / "ComfyUI";
    fs::rename(comfy / "main.py", comfy / "engine.py");
    std::ofstream(comfy / "main.py")
        << "import os, runpy, subprocess, sys\n"
           "here = os.path.dirname(os.path.abspath(__file__))\n"
           "kids = [subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'])\n"
           "        for _ in range(2)]\n"
           "with open(os.path.join(here, 'children.txt.part'), 'w') as f:\n"
           "    f.write(' '.join(str(k.pid) for k in kids))\n"
           "os.replace(os.path.join(here, 'children.txt.part'), os.path.join(here, "
           "'children.txt'))\n"
           "sys.argv[0] = os.path.join(here, 'engine.py')\n"
           "runpy.run_path(sys.argv[0], run_name='__main__')\n";
    return dir;
}

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::vector<nlohmann::json> payloads(const RecordingApp& app, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events())
        if (e.name == name)
            out.push_back(e.payload);
    return out;
}

inline std::size_t count_lines_with(const RecordingApp& app, const std::string& name,
                                    const std::string& part) {
    std::size_t n = 0;
    for (const auto& p : payloads(app, name))
        if (p.is_string() && p.get<std::string>().find(part) != std::string::npos)
            ++n;
    return n;
}

inline int thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Running processes (zombies apart) whose command line names the folder.
inline std::vector<pid_t> processes_naming(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string needle = folder.string();
    for (const auto& p : platform::list_processes()) {
        std::ifstream in("/proc/" + std::to_string(p.pid) + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(needle) != std::string::npos && platform::process_running(p.pid))
            found.push_back(p.pid);
    }
    return found;
}

inline std::string http_get(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        (void)!::write(fd, request.data(), request.size());
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            response.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// A listening socket of this process: the stop routine never ends its own process, so a port
// held here stays taken through a start.
class OwnListener {
  public:
    explicit OwnListener(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 64) == 0;
    }
    ~OwnListener() { ::close(fd_); }
    OwnListener(const OwnListener&) = delete;
    OwnListener& operator=(const OwnListener&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// Another program on the port; with SO_REUSEPORT it can share it with an OwnListener.
inline std::vector<std::string> shared_port_listener(std::uint16_t port) {
    return {"python3", "-c",
            "import socket,time\n"
            "s=socket.socket()\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
            "s.bind(('127.0.0.1'," +
                std::to_string(port) + ")); s.listen(8)\ntime.sleep(120)\n"};
}

// Each case starts from a free engine port and ends with the engine stopped and the output
// relay threads of its starts gone, so no thread outlives the application handle it uses.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(port_answers(kEnginePort)) << "port 8188 is taken by another program";
        baseline_threads_ = thread_count();
    }
    void TearDown() override {
        (void)kill_comfyui_processes(app, state);
        EXPECT_TRUE(wait_for([&] { return thread_count() <= baseline_threads_; }));
    }

    RecordingApp app;
    EngineManager state;

  private:
    int baseline_threads_ = 0;
};

} // namespace ombrevia::test
