#pragma once
// Reads the history file's JSON text straight into records: one pass, no document tree, and no
// copies of the texts, which carry the media and make a file of many megabytes. It also applies
// the rules a parsed value can no longer show: a key repeated in one record, and text after
// the array.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

// One record whose texts are views: into the file's text, into HistoryFileContent::unescaped
// for texts that held escapes, or into a HistoryItem. Indexed like kHistoryFields; the slots of
// timestamp, width and height are unused.
struct HistoryRecord {
    std::array<std::string_view, 11> texts{"", "", "", "", "", "", "", "", "", "", "image"};
    // Texts known to need no escapes, as read from a file that had none in them: a writer
    // passes them on unscanned.
    std::array<bool, 11> plain{};
    std::uint64_t timestamp = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct HistoryFileContent {
    std::vector<HistoryRecord> records;
    std::deque<std::string> unescaped; // a deque: its strings stay where they are
};

// The views point into text, which must outlive content. The error text is the reader's
// reason followed by " at line {} column {}" (line from 1, column of the last byte read, 0
// before the first byte of a line).
Result<void> read_history_records(std::string_view text, HistoryFileContent& content);

Result<std::vector<HistoryItem>> parse_history_file(std::string_view text);

HistoryItem to_item(const HistoryRecord& record);
// Views into item, which must outlive the record.
HistoryRecord record_of(const HistoryItem& item);

} // namespace ombrevia
