#include "commands/history_commands.hpp"

#include "base/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "commands/history_item_arg.hpp"
#include "history/history_store.hpp"

namespace ombrevia {

std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args) {
    switch (command) {
    case Command::get_history: {
        auto items = get_history(app);
        if (!items)
            return Reply::failure(items.error());
        return Reply::success(history_to_json(std::move(*items)));
    }
    case Command::save_to_history: {
        OMB_ARG(item, history_item_arg(args, "item"));
        return to_reply(save_to_history(app, std::move(*item)));
    }
    case Command::delete_from_history: {
        OMB_ARG(id, args.text("id"));
        return to_reply(delete_from_history(app, *id));
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia
