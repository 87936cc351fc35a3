/*
 * Takes a history item from the payload; a lookup error, an absent key and a failed parse each end
 * with an error text.
 */
#include "commands/history_item_arg.hpp"

namespace ombrevia {

Result<HistoryItem> history_item_arg(const CommandArgs& args, std::string_view key) {
    auto found = args.lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found)
        return args.missing(key);
    auto item = history_item_from_json(**found);
    if (!item)
        return args.invalid(key, item.error());
    return item;
}

} // namespace ombrevia
