#pragma once
// The commands of the running engine and its files: prompts, interrupts, its history, images and
// registered nodes, the newest output, the input images and files written from base64.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

// Answers the commands of this group and std::nullopt for every other.
std::optional<Reply> run_client_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args);

} // namespace ombrevia
