/*
 * Answers the history commands against a HistoryCache: the session's store when the dispatcher
 * passes one, else a fresh local store made for this call.
 */
#include "commands/history_commands.hpp"

#include "base/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "commands/history_item_arg.hpp"
#include "history/history_store.hpp"

namespace ombrevia {

std::optional<Reply> run_history_command(Command command, AppHandle& app, const CommandArgs& args,
                                         HistoryCache* history) {
    // own is constructed on every call, including calls for commands of other groups.
    HistoryCache own;
    HistoryCache& store = history ? *history : own;
    switch (command) {
    case Command::get_history: {
        auto text = store.reply_text(app);
        if (!text)
            return Reply::failure(text.error());
        // The history is passed on as JSON text already written, not parsed into a tree.
        return Reply::success_json_text(std::move(*text));
    }
    case Command::save_to_history: {
        OMB_ARG(item, history_item_arg(args, "item"));
        return to_reply(store.save(app, std::move(*item)));
    }
    case Command::delete_from_history: {
        OMB_ARG(id, args.text("id"));
        return to_reply(store.remove(app, *id));
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrevia
