#pragma once
// The persistent list of finished generations: "history.json" in the application data
// folder, newest first, at most 100 entries kept by a save. The three commands run inline, one
// at a time.
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/history_file_reader.hpp"
#include "history/history_item.hpp"

namespace ombrevia {

class AppHandle;

inline constexpr std::size_t kHistoryLimit = 100;

// The store of a session. It holds the file it read or wrote last, mapped, and answers from it
// while the file is unchanged (the same file, size, modification and change times), so that a
// save neither reads nor parses the hundreds of megabytes of media again; a file changed from
// outside is read anew. What it holds lies in the system's file cache, not in this program's
// memory, between commands.
class HistoryCache {
  public:
    HistoryCache();
    ~HistoryCache();
    HistoryCache(const HistoryCache&) = delete;
    HistoryCache& operator=(const HistoryCache&) = delete;

    Result<std::vector<HistoryItem>> items(const AppHandle& app);
    // The get_history reply as compact JSON text, built straight from the file's texts.
    Result<std::string> reply_text(const AppHandle& app);
    Result<void> save(const AppHandle& app, HistoryItem item);
    Result<void> remove(const AppHandle& app, const std::string& id);

    struct Held;

  private:
    Result<const Held*> load(const std::filesystem::path& file);
    Result<void> write(const std::filesystem::path& file,
                       const std::vector<HistoryRecord>& records);

    std::mutex mutex_;
    std::unique_ptr<Held> held_;
};

// The same, each with a store of its own that holds nothing afterwards.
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
