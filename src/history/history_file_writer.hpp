#pragma once
// The history file's own form: pretty JSON with a two-space indent, one key per line, all 11
// keys in field order, "[]" for an empty list, UTF-8 unescaped and no newline at the end.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/history_file_reader.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

// Hands the text to out in pieces, in order; long runs that need no escapes go out straight
// from the records, uncopied. Stops at the first failure of out.
Result<void> write_history_text(const std::vector<HistoryRecord>& records,
                                const std::function<Result<void>(std::string_view)>& out);

std::string history_file_text(const std::vector<HistoryItem>& items);

} // namespace ombrevia
