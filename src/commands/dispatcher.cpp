/*
 * Turns one invocation into exactly one reply. dispatch_invoke looks up the name; inline commands
 * are answered on the calling thread through answer, and all others go to the runtime through
 * start_task. run_command offers the command to the engine, model, client and history groups in
 * turn and takes the first reply. answer builds the reply inside guarded_reply and delivers it
 * through the invocation's responder.
 */
#include "commands/dispatcher.hpp"

#include <memory>

#include "base/app_handle.hpp"
#include "commands/client_commands.hpp"
#include "commands/command_guard.hpp"
#include "commands/command_reply.hpp"
#include "commands/engine_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/model_commands.hpp"

namespace ombrevia {

namespace {

// Decodes the arguments in parameter order and runs the body; one reply either way.
Reply run_command(Command command, AppHandle& app, EngineManager& state, const Payload& payload,
                  HistoryCache* history) {
    // Each group returns nullopt for the commands it does not own. A command that no group answers
    // gets the not-available failure.
    const CommandArgs args(command_name(command), payload);
    if (auto reply = run_engine_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_model_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_client_command(command, app, state, args))
        return std::move(*reply);
    if (auto reply = run_history_command(command, app, args, history))
        return std::move(*reply);
    return not_available(command);
}

// history defaults to null, which is how task commands are answered. All three history commands
// are marked inline, so they reach this point with the session store.
void answer(Command command, AppHandle& app, EngineManager& state, const Payload& payload,
            const Responder& respond, HistoryCache* history = nullptr) noexcept {
    const auto name = command_name(command);
    deliver_reply(name, respond, guarded_reply(name, [&] {
                      return run_command(command, app, state, payload, history);
                  }));
}

// Held by the task and by the dispatcher alike, so the dispatcher can still answer when the
// task's thread never starts.
struct TaskCall {
    Payload payload;
    Responder respond;
};

void start_task(Command command, AppHandle& app, EngineManager& state,
                Invocation& invocation) noexcept {
    const auto name = command_name(command);
    std::shared_ptr<TaskCall> call;
    try {
        call = std::make_shared<TaskCall>(std::move(invocation.payload),
                                          std::move(invocation.respond));
    } catch (const std::exception& e) { // nothing was moved out of the invocation
        deliver_reply(name, invocation.respond, internal_error_reply(name, e.what()));
        return;
    }
    // started stays false if spawn returns false or throws.
    bool started = false;
    try {
        started = app.runtime().spawn([&app, &state, command, call] {
            answer(command, app, state, call->payload, call->respond);
        });
    } catch (const std::exception&) { // no memory for the task itself: it never started
    }
    // Both failure paths reply here, through the responder that the shared TaskCall still holds
    // after the move.
    if (!started)
        deliver_reply(name, call->respond,
                      internal_error_reply(name, "its task could not be started"));
}

} // namespace

bool dispatch_invoke(AppHandle& app, EngineManager& state, Invocation& invocation,
                     HistoryCache* history) {
    // For an unknown name the invocation is left untouched and unanswered.
    const auto command = find_command(invocation.name);
    if (!command)
        return false;
    if (runs_inline(*command))
        answer(*command, app, state, invocation.payload, invocation.respond, history);
    else
        start_task(*command, app, state, invocation);
    return true;
}

} // namespace ombrevia
