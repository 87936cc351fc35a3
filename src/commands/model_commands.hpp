#pragma once
// The model commands: the list of installed models, whether each feature's models are ready,
// downloading and deleting one.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

// Answers the commands of this group and std::nullopt for every other.
std::optional<Reply> run_model_command(Command command, AppHandle& app, EngineManager& state,
                                       const CommandArgs& args);

} // namespace ombrevia
