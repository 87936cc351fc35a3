/*
 * The constructor binds the listener to port 0 on loopback so the kernel picks a free port, reads
 * that port back with getsockname, and starts one thread that serves connections strictly one
 * after another. For each connection serve reads one request, records it, sends the head and then
 * the body after their delays, half-closes and drains until the client hangs up. The destructor
 * sets stopping_ and wakes pause, so a delay in progress ends without sending, then shuts down the
 * listener so the blocked accept fails and the thread returns before join.
 */
#pragma once
// A one-thread HTTP server on a free loopback port that answers every request with the same
// scripted bytes, with pauses before the head and before the body, and records what it got.
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ombrevia::test {

struct ScriptedReply {
    // The default head's Content-Length of 2 matches the two bytes of the default body.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    std::string body = "{}";
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds body_delay{0};
};

class ScriptedHttpServer {
  public:
    explicit ScriptedHttpServer(ScriptedReply reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 16);
        // Started last, because serve reads listener_ and the reply, which are set by now.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHttpServer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so pause cannot check the flag and then start waiting after the
            // notify was sent.
            stopping_ = true;
        }
        stop_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // join returns only once serve has left its loop, because accept fails after the shutdown.
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            // A second connection waits in the listen backlog of 16 until this one is finished.
            std::string request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // When the server is stopping, neither head nor body is sent; the socket is still
            // half-closed and drained.
            if (pause(reply_.head_delay))
                send_all(fd, reply_.head);
            if (pause(reply_.body_delay))
                send_all(fd, reply_.body);
            ::shutdown(fd, SHUT_WR);
            // After SHUT_WR the client sees the end of the reply; reading until it closes keeps
            // the socket from being closed with unread input, which would reset the connection.
            char drain[256];
            while (::recv(fd, drain, sizeof drain, 0) > 0) {
            }
            ::close(fd);
        }
    }

    // False when the server is being stopped.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, so true means stopping; a zero delay still
        // checks the flag once.
        return !stop_.wait_for(lock, delay, [this] { return stopping_; });
    }

    static std::string read_request(int fd) {
        std::string data;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        // wanted stays npos until the blank line ending the head arrives, then becomes head size
        // plus body length: a head whose blank line starts at 40 with Content-Length: 2 gives 40 +
        // 4 + 2 = 46.
        while (data.size() < wanted) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // The peer closed or an error occurred: whatever arrived so far is returned.
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
            const auto end = data.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t length = 0;
                const auto at = data.find("Content-Length: ");
                // Only this exact spelling with one space counts, and only inside the head;
                // without it the body length is 0.
                if (at != std::string::npos && at < end)
                    length = std::stoul(data.substr(at + 16));
                wanted = end + 4 + length;
            }
        }
        return data;
    }

    static void send_all(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    ScriptedReply reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace ombrevia::test
