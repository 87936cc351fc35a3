#include "engine/process/engine_exit_watch.hpp"

#include <chrono>
#include <cstdio>
#include <sys/wait.h>

#include "base/app_handle.hpp"
#include "platform/child_reaping.hpp"

namespace ombrevia {

namespace {

// Long enough for the stderr relay to pass on what the engine wrote just before it ended; short
// enough that a child still holding the pipe cannot delay the report much.
constexpr std::chrono::milliseconds kLastLineWait{1000};

// Only the launch that the cell still holds is taken; the lock is not held while it is reaped.
std::optional<platform::ChildProcess> take(Cell<std::optional<EngineProcess>>& process,
                                           const std::shared_ptr<LaunchRecord>& launch) {
    std::lock_guard lock(process.mutex);
    if (!process.value || process.value->launch != launch)
        return std::nullopt;
    platform::ChildProcess ended = std::move(process.value->child);
    process.value.reset();
    return ended;
}

// Only a start or a run is ended by the exit; any other status was set by someone else since.
void report_exit(AppHandle& app, Cell<EngineStatus>& status, int wait_status,
                 const std::string& last_line) {
    std::string message;
    const bool changed = set_engine_status_if(
        app, status, [&](const EngineStatus& now) -> std::optional<EngineStatus> {
            if (now.kind != EngineStatus::Kind::Starting && now.kind != EngineStatus::Kind::Running)
                return std::nullopt;
            message = engine_exit_message(wait_status, now.kind == EngineStatus::Kind::Starting,
                                          last_line);
            return EngineStatus::error(message);
        });
    if (changed)
        std::fprintf(stderr, "[Engine Exit] %s\n", message.c_str());
}

} // namespace

std::string engine_exit_message(int wait_status, bool during_start, std::string_view last_line) {
    std::string text = "ComfyUI ";
    if (wait_status >= 0 && WIFEXITED(wait_status))
        text += "exited with status " + std::to_string(WEXITSTATUS(wait_status));
    else if (wait_status >= 0 && WIFSIGNALED(wait_status))
        text += "was ended by signal " + std::to_string(WTERMSIG(wait_status));
    else
        text += "exited";
    if (during_start)
        text += " during start-up";
    if (!last_line.empty())
        text.append(": ").append(last_line);
    return text;
}

void watch_engine_exit(AppHandle& app, SharedCell<std::optional<EngineProcess>> process,
                       SharedCell<EngineStatus> status, std::shared_ptr<LaunchRecord> launch,
                       platform::ProcessExitWatch watch) {
    auto held = std::make_shared<platform::ProcessExitWatch>(std::move(watch));
    app.runtime().spawn([&app, process, status, launch, held] {
        if (!held->wait())
            return;
        // From here the health check of this launch says nothing more.
        launch->end();
        const std::string last_line = launch->last_error_line(kLastLineWait);
        std::optional<platform::ChildProcess> ended = take(*process, launch);
        if (!ended)
            return;
        // It has ended, so this is at once, unless something like a tracer still holds it.
        const auto wait_status = platform::reap_within(std::move(*ended), platform::kReapWait);
        report_exit(app, *status, wait_status.value_or(-1), last_line);
    });
}

} // namespace ombrevia
