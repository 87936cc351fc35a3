/*
 * Runs a child with both outputs piped: drain_pipes feeds standard output through a LineSplitter
 * to the caller and standard error into a TailBuffer, then the child is waited on.
 */
#include "platform/streaming_run.hpp"

namespace ombrevia::platform {

void LineSplitter::feed(std::string_view bytes,
                        const std::function<void(std::string_view)>& on_line) {
    // "\r\n" needs no pairing: the empty line between the two is dropped anyway.
    for (const char c : bytes) {
        // For "a\r\nb" the "\r" ends "a", the "\n" finds pending empty and emits nothing, and "b"
        // waits for finish.
        if (c != '\n' && c != '\r') {
            pending_.push_back(c);
        } else if (!pending_.empty()) {
            on_line(pending_);
            pending_.clear();
        }
    }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
    if (!pending_.empty())
        on_line(pending_);
    pending_.clear();
}

void TailBuffer::append(std::string_view bytes) {
    if (bytes.size() >= limit_) {
        text_.assign(bytes.substr(bytes.size() - limit_));
        return;
    }
    // With a limit of 10, 8 bytes held and 5 appended, keep is 5, so 3 old bytes go and the text
    // ends at 10 bytes.
    const std::size_t keep = limit_ - bytes.size();
    if (text_.size() > keep)
        text_.erase(0, text_.size() - keep);
    text_.append(bytes);
}

Result<CapturedRun> run_streaming(SpawnRequest request,
                                  const std::function<void(std::string_view)>& on_line,
                                  std::size_t err_limit) {
    request.pipe_output = true;
    auto child = spawn_process(request);
    if (!child)
        return Err{child.error()};
    UniqueFd out = child->take_stdout(), err = child->take_stderr();
    LineSplitter lines;
    TailBuffer tail(err_limit);
    drain_pipes(
        out.get(), err.get(), [&](std::string_view chunk) { lines.feed(chunk, on_line); },
        [&](std::string_view chunk) { tail.append(chunk); });
    // The last partial line is flushed and the child reaped only after both pipes have ended.
    lines.finish(on_line);
    CapturedRun run;
    run.err = tail.text();
    run.wait_status = child->wait();
    return run;
}

} // namespace ombrevia::platform
