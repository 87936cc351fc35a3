/*
 * Finds the processes holding a TCP socket on a local port: socket inodes come from the kernel's
 * IPv4 and IPv6 tables, then each process's descriptor links are searched for one of them.
 * stop_port_owners kills the owners with SIGKILL and checks every 10 ms, for at most five seconds,
 * until none is alive.
 */
#include "platform/port_owners.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace ombrevia::platform {

namespace fs = std::filesystem;

std::vector<unsigned long> socket_inodes_on_port(std::string_view table, std::uint16_t port) {
    std::vector<unsigned long> inodes;
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
        unsigned long inode = 0;
        // Lines with fewer than ten fields are skipped; the inode is the tenth field.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >>
              timeout >> inode))
            continue;
        // The local field is a hex address, a colon and a hex port; "0100007F:1F90" gives port
        // 0x1F90, which is 8080.
        auto colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (local_port == port && inode != 0)
            inodes.push_back(inode);
    }
    return inodes;
}

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A zombie has already released its sockets.
bool alive(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close_paren = stat.rfind(')');
    // The state letter sits two characters after the last ')', which ends the name even when the
    // name holds ')'; a short or missing text counts as not alive.
    if (stat.empty() || close_paren == std::string::npos || close_paren + 2 >= stat.size())
        return false;
    char state = stat[close_paren + 2];
    return state != 'Z' && state != 'X';
}

} // namespace

std::vector<pid_t> port_owner_pids(std::uint16_t port) {
    std::vector<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto found = socket_inodes_on_port(read_all(table), port);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    std::vector<pid_t> pids;
    // With no matching socket, the scan over all of /proc is skipped.
    if (inodes.empty())
        return pids;
    std::vector<std::string> wanted;
    for (auto inode : inodes)
        wanted.push_back("socket:[" + std::to_string(inode) + "]");
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code fd_ec;
        // A process that ended or may not be inspected gives an error here and is passed over.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            auto target = fs::read_symlink(fd.path(), link_ec).string();
            if (!link_ec && std::find(wanted.begin(), wanted.end(), target) != wanted.end()) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
                // One matching descriptor is enough, so each process is listed once.
                break;
            }
        }
    }
    return pids;
}

void stop_port_owners(std::uint16_t port) {
    const pid_t self = ::getpid();
    std::vector<pid_t> stopped;
    for (pid_t pid : port_owner_pids(port)) {
        // This process is never signalled, even when it holds the port.
        if (pid != self && ::kill(pid, SIGKILL) == 0)
            stopped.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(stopped.begin(), stopped.end(), alive))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace ombrevia::platform
