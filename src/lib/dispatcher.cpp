/*
 * Finds the command an invocation names and answers it once, either on the calling thread or on a
 * task spawned on the runtime; run_command offers it to each command group in turn.
 */
#include "lib/dispatcher.hpp"

#include "lib/app_handle.hpp"
#include "lib/commands/command_reply.hpp"

namespace ombrevia {

namespace {

// Decodes the arguments in parameter order and runs the body; one reply either way.
Reply run_command(Command command, AppHandle& app, EngineManager& state, const Payload& payload) {
    const CommandArgs args(command_name(command), payload);
    // The first group that returns a reply wins; one that none claims gets not_available.
    if (auto reply = run_engine_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_model_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_client_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_history_command(command, app, args))
        return std::move(*reply);
    return not_available(command);
}

} // namespace

bool dispatch_invoke(AppHandle& app, EngineManager& state, Invocation& invocation) {
    auto command = find_command(invocation.name);
    // An unknown name is not answered here; false leaves the invocation to the caller.
    if (!command)
        return false;
    if (runs_inline(*command)) {
        invocation.respond(run_command(*command, app, state, invocation.payload));
        return true;
    }
    // app and state are captured by reference, so they must outlive the task; the payload and
    // respond are moved in.
    app.runtime().spawn([&app, &state, cmd = *command, payload = std::move(invocation.payload),
                         respond = std::move(invocation.respond)] {
        respond(run_command(cmd, app, state, payload));
    });
    return true;
}

} // namespace ombrevia
