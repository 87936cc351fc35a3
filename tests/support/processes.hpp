/*
 * Helpers that start real child processes and watch their effects from outside. spawn_process
 * launches a program found on PATH with this process's environment, port_answers and wait_for_port
 * poll a TCP port until it is in the wanted state, child_ended reaps one of our own children
 * without blocking, and python_listener builds an argv that keeps a loopback listener open. Every
 * wait is stretched by scaled(), so one limit in a test also holds on a slower machine.
 */
#pragma once
// Real child processes for tests: spawn, wait until a port answers, tell whether one still runs.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/time_factor.hpp"

extern char** environ;

namespace ombrevia::test {

// Returns the child's pid, or -1 when posix_spawnp cannot start it; args[0] is looked up on PATH.
inline pid_t spawn_process(const std::vector<std::string>& argv) {
    // The char pointers point into argv's own strings, which stay alive for the whole call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp needs the argument array to end with a null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

// address: an IPv4 address in host order, 127.0.0.1 unless given.
inline bool port_answers(std::uint16_t port, std::uint32_t address = INADDR_LOOPBACK) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    // A completed connect means something listens on the port; a refused connection means nothing
    // does.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// open true waits until the port answers, open false until it stops answering, such as after its
// listener was killed; polls every 20 ms.
inline bool wait_for_port(std::uint16_t port, bool open, std::chrono::milliseconds limit,
                          std::uint32_t address = INADDR_LOOPBACK) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        if (port_answers(port, address) == open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so a state reached during the final sleep still counts as
    // success.
    return port_answers(port, address) == open;
}

// Our own children: reaped here (or already reaped by their handle), so "ended" means gone.
inline bool child_ended(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    // The do-while makes at least one check even when the limit is zero.
    do {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // waitpid returns 0 while the child still runs; ECHILD means it was already reaped
        // elsewhere, which also counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

inline std::vector<std::string> python_listener(std::uint16_t port) {
    return {"python3", "-c",
            "import socket,time\n"
            "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind(('127.0.0.1'," +
                std::to_string(port) +
                ")); s.listen(8)\n"
                "time.sleep(120)\n"};
}

} // namespace ombrevia::test
