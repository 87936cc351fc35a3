#pragma once
// The commands of the application's own history of results: read, save, delete.
#include <optional>

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "calls/invocation.hpp"

namespace ombrevia {

class AppHandle;

// Answers the commands of this group and std::nullopt for every other.
std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args);

} // namespace ombrevia
