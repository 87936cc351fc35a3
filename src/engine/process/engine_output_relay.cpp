#include "engine/process/engine_output_relay.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "base/app_handle.hpp"
#include "platform/unicode_text.hpp"

namespace ombrevia {

namespace {

struct Stream {
    bool to_stderr;
    const char* tag;
    const char* event;
};

constexpr Stream kStdout{false, "[Engine Stdout] ", "engine-stdout"};
constexpr Stream kStderr{true, "[Engine Stderr] ", "engine-stderr"};

void send_line(AppHandle& app, const Stream& stream, std::string& line, std::string& console,
               LaunchRecord* launch) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    if (launch)
        launch->note_error_line(line);
    console.assign(stream.tag).append(line).push_back('\n');
    // One write per line keeps lines of different threads whole on the console.
    FILE* out = stream.to_stderr ? stderr : stdout;
    std::fwrite(console.data(), 1, console.size(), out);
    std::fflush(out);
    app.emit(stream.event, line);
}

// Tells the launch that the stream is done, however the loop ends.
struct StreamEnd {
    LaunchRecord* launch;
    ~StreamEnd() {
        if (launch)
            launch->error_stream_finished();
    }
};

// A progress bar on a pipe rewrites its line with carriage returns: each update ends there.
const char* line_end(const char* from, const char* to) {
    return std::find_if(from, to, [](char c) { return c == '\n' || c == '\r'; });
}

void relay(AppHandle& app, platform::UniqueFd pipe, const Stream& stream, LaunchRecord* launch) {
    const StreamEnd stream_end{launch};
    char buffer[8192];
    std::size_t start = 0, end = 0;
    std::string line, console;
    while (true) {
        // Read one line: up to and including "\n" or "\r", or up to the end of the stream.
        line.clear();
        bool complete = false;
        while (!complete) {
            if (start == end) {
                const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return;
                if (n == 0)
                    break;
                start = 0;
                end = static_cast<std::size_t>(n);
            }
            const char* found = line_end(buffer + start, buffer + end);
            complete = found != buffer + end;
            const std::size_t stop = static_cast<std::size_t>(found - buffer) + (complete ? 1 : 0);
            line.append(buffer + start, stop - start);
            start = stop;
        }
        if (line.empty())
            return; // the stream has ended
        if (!platform::is_valid_utf8(line))
            return; // counts as a failed read: this stream is done for good
        send_line(app, stream, line, console, launch);
    }
}

} // namespace

void relay_engine_stdout(AppHandle& app, platform::UniqueFd pipe) {
    relay(app, std::move(pipe), kStdout, nullptr);
}

void relay_engine_stderr(AppHandle& app, platform::UniqueFd pipe,
                         std::shared_ptr<LaunchRecord> launch) {
    relay(app, std::move(pipe), kStderr, launch.get());
}

void start_output_relays(AppHandle& app, platform::ChildProcess& child,
                         std::shared_ptr<LaunchRecord> launch) {
    auto out = std::make_shared<platform::UniqueFd>(child.take_stdout());
    auto err = std::make_shared<platform::UniqueFd>(child.take_stderr());
    app.runtime().spawn([&app, out] { relay_engine_stdout(app, std::move(*out)); });
    app.runtime().spawn([&app, err, launch = std::move(launch)] {
        relay_engine_stderr(app, std::move(*err), launch);
    });
}

} // namespace ombrevia
