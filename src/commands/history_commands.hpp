#pragma once
// The commands of the application's own history of results: read, save, delete.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

class AppHandle;
class HistoryCache;

// Answers the commands of this group and std::nullopt for every other; with the session's
// store when given, else with one of the call's own.
std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args,
                                         HistoryCache* history = nullptr);

} // namespace ombrevia
