#pragma once
// The engine's output lines: to our console and to the page as events.
#include <memory>

#include "engine/state/engine_launch.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

class AppHandle;

// Thread bodies: read the pipe line by line until it ends or a read fails. A carriage return ends
// a line as "\n" does, so each update of a progress bar is a line of its own. Each non-empty line
// (line breaks removed, bytes that are not UTF-8 shown as U+FFFD) goes to our stdout / stderr
// behind its tag and to the page as "engine-stdout" / "engine-stderr". A line of more than 1 MiB
// goes in parts of at most 1 MiB, none splitting a character, each after the first beginning
// "[continued] ". They close the pipe when done. The stderr relay also tells its launch each
// line and, at last, that its stream is done.
void relay_engine_stdout(AppHandle& app, platform::UniqueFd pipe);
void relay_engine_stderr(AppHandle& app, platform::UniqueFd pipe,
                         std::shared_ptr<LaunchRecord> launch = nullptr);

// Takes both pipes out of the child and starts one plain thread for each; nobody waits for them.
void start_output_relays(AppHandle& app, platform::ChildProcess& child,
                         std::shared_ptr<LaunchRecord> launch = nullptr);

} // namespace ombrevia
