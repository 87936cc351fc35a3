#pragma once
// The persistent list of finished generations: "history.json" in the application data
// folder, newest first, at most 100 entries kept by a save. The three commands run inline, one
// at a time, so the store needs no lock of its own.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

class AppHandle;

inline constexpr std::size_t kHistoryLimit = 100;

// No file is an empty list; a file that cannot be read or parsed is an error, and is left as
// it is by every command until it is mended or removed.
Result<std::vector<HistoryItem>> get_history(const AppHandle& app);
Result<void> save_to_history(const AppHandle& app, HistoryItem item);
// Removes every entry with this id; succeeds at once when there is no file.
Result<void> delete_from_history(const AppHandle& app, const std::string& id);

// The reply form: an array of records with all 11 keys in field order.
nlohmann::ordered_json history_to_json(std::vector<HistoryItem> items);

// The file itself, for a given folder.
Result<std::vector<HistoryItem>> read_history_file(const std::filesystem::path& file);

} // namespace ombrevia
