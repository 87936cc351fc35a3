#include "engine/process/engine_output_relay.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "base/app_handle.hpp"
#include "base/event_names.hpp"
#include "base/utf8.hpp"

namespace ombrevia {

namespace {

struct Stream {
    bool to_stderr;
    const char* tag;
    std::string_view event;
};

constexpr Stream kStdout{false, "[Engine Stdout] ", events::kEngineStdout};
constexpr Stream kStderr{true, "[Engine Stderr] ", events::kEngineStderr};

// A line longer than this is cut and relayed in parts: the relay's memory stays bounded, and what
// follows a line without end is not held back.
constexpr std::size_t kPartLimit = std::size_t{1} << 20;
// Begins every part of a cut line after its first.
constexpr std::string_view kContinued = "[continued] ";

void send_line(AppHandle& app, const Stream& stream, std::string& line, bool continued,
               std::string& console, LaunchRecord* launch) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    // An engine or an extension may print names in a legacy encoding: shown, not refused.
    if (!is_valid_utf8(line))
        line = to_valid_utf8(line);
    if (continued)
        line.insert(0, kContinued);
    if (launch)
        launch->note_error_line(line);
    console.assign(stream.tag).append(line).push_back('\n');
    // One write per line keeps lines of different threads whole on the console.
    FILE* out = stream.to_stderr ? stderr : stdout;
    std::fwrite(console.data(), 1, console.size(), out);
    std::fflush(out);
    app.emit(std::string(stream.event), line);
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

// Reads for as long as the engine holds the pipe open, whatever it writes: a relay that stopped
// reading would leave the engine writing into a closed pipe.
void relay(AppHandle& app, platform::UniqueFd pipe, const Stream& stream, LaunchRecord* launch) {
    const StreamEnd stream_end{launch};
    char buffer[8192];
    std::size_t start = 0, end = 0;
    std::string line, console, carried;
    bool continued = false; // the line read goes on from a part cut at the bound
    while (true) {
        // Read one line: up to and including "\n" or "\r", up to the end of the stream, or up to
        // the bound.
        line.assign(carried);
        carried.clear();
        bool complete = false;
        while (!complete && line.size() < kPartLimit) {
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
            const std::size_t room = std::min(end - start, kPartLimit - line.size());
            const char* found = line_end(buffer + start, buffer + start + room);
            complete = found != buffer + start + room;
            const std::size_t stop = static_cast<std::size_t>(found - buffer) + (complete ? 1 : 0);
            line.append(buffer + start, stop - start);
            start = stop;
        }
        if (line.empty())
            return; // the stream has ended
        const bool cut = !complete && line.size() >= kPartLimit;
        if (cut) {
            // A character cut in two goes whole into the next part.
            const std::size_t whole = utf8_uncut_length(line);
            carried.assign(line, whole);
            line.resize(whole);
        }
        send_line(app, stream, line, continued, console, launch);
        continued = cut;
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
