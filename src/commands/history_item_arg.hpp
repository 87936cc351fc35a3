#pragma once
// A history item taken out of a command's payload, with the bridge's error texts.
#include <string_view>

#include "base/result.hpp"
#include "commands/command_args.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

Result<HistoryItem> history_item_arg(const CommandArgs& args, std::string_view key);

} // namespace ombrevia
