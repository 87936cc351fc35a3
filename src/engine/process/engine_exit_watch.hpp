#pragma once
// Notices at once when an engine that this program launched exits by itself, and reports it as
// Error while that launch was still Starting or Running.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/state/engine_manager.hpp"
#include "platform/process_exit_watch.hpp"

namespace ombrevia {

class AppHandle;

// "ComfyUI exited with status 1 during start-up: <last line>", "ComfyUI was ended by signal 9: ..."
std::string engine_exit_message(int wait_status, bool during_start, std::string_view last_line);

// Starts a thread of its own that waits for the exit. Only a launch that the process cell still
// holds then is taken out, reaped and reported; one that a stop or a newer start took ends
// silently.
void watch_engine_exit(AppHandle& app, SharedCell<std::optional<EngineProcess>> process,
                       SharedCell<EngineStatus> status, std::shared_ptr<LaunchRecord> launch,
                       platform::ProcessExitWatch watch);

} // namespace ombrevia
