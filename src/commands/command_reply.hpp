#pragma once
// Shared by the command groups: argument decoding ends a command at the first failure.
#include <optional>

#include "calls/invocation.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

#define OMB_ARG(var, expr)                                                                         \
    auto var = (expr);                                                                             \
    if (!var)                                                                                      \
        return Reply::failure(var.error());

inline Reply not_available(Command command) {
    return Reply::failure(std::string(command_name(command)) + " is not available yet");
}

template <class T> Reply to_reply(const Result<T>& result) {
    if (!result)
        return Reply::failure(result.error());
    return Reply::success(*result);
}

inline Reply to_reply(const Result<void>& result) {
    if (!result)
        return Reply::failure(result.error());
    return Reply::success(nullptr);
}

// Each group answers the commands of its subsystem and std::nullopt for the others.
std::optional<Reply> run_engine_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args);
std::optional<Reply> run_model_command(Command command, AppHandle& app, EngineManager& state,
                                       const CommandArgs& args);
std::optional<Reply> run_client_command(Command command, AppHandle& app, EngineManager& state,
                                        const CommandArgs& args);
std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args);

} // namespace ombrevia
