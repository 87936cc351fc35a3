#pragma once
// The history file's own form: pretty JSON with a two-space indent, one key per line, all 11
// keys in field order, "[]" for an empty list, UTF-8 unescaped and no newline at the end.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/history_file_reader.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

// Where each text field of each record begins in the written text (after its opening quote),
// indexed like HistoryRecord::texts; kTextEscaped for a text that held escapes, whose bytes in
// the text differ from its value.
inline constexpr std::size_t kTextEscaped = static_cast<std::size_t>(-1);
using HistoryTextPlaces = std::vector<std::array<std::size_t, 11>>;

enum class HistoryTextForm {
    pretty,  // the file's form
    compact, // the reply's: no whitespace at all
};

// Hands the text to out in pieces, in order; long runs that need no escapes go out straight
// from the records, uncopied. Stops at the first failure of out. places, when given, receives
// where the texts went.
Result<void> write_history_text(const std::vector<HistoryRecord>& records,
                                const std::function<Result<void>(std::string_view)>& out,
                                HistoryTextForm form = HistoryTextForm::pretty,
                                HistoryTextPlaces* places = nullptr);

// The compact form in one text, grown from room for expected_size bytes.
std::string history_reply_text(const std::vector<HistoryRecord>& records,
                               std::size_t expected_size = 0);

std::string history_file_text(const std::vector<HistoryItem>& items);

} // namespace ombrevia
