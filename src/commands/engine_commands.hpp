#pragma once
// The engine's commands: its folder and status, setting up, starting and stopping it, the
// hardware it runs on and its custom nodes.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

// Answers the commands of this group and std::nullopt for every other.
std::optional<Reply> run_engine_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args);

} // namespace ombrevia
