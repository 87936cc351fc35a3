/*
 * Answers the three history commands: each reads its argument (an item for save, an id for delete)
 * and replies not_available; any other command yields nullopt.
 */
#include "lib/app_handle.hpp"
#include "lib/commands/command_reply.hpp"

namespace ombrevia {

std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args) {
    (void)app;
    switch (command) {
    case Command::get_history:
        return not_available(command);
    case Command::save_to_history: {
        OMB_ARG(item, args.history_item("item"));
        return not_available(command);
    }
    case Command::delete_from_history: {
        OMB_ARG(id, args.text("id"));
        return not_available(command);
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia
