#include "history/history_store.hpp"

#include <algorithm>
#include <string_view>
#include <sys/stat.h>

#include "base/app_handle.hpp"
#include "base/utf8.hpp"
#include "files/partial_file.hpp"
#include "history/history_file_reader.hpp"
#include "history/history_file_writer.hpp"
#include "platform/file_bytes.hpp"
#include "platform/mapped_file.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "history.json";

Result<fs::path> history_path(const AppHandle& app) {
    auto folder = app.app_data_dir();
    if (!folder)
        return Err{folder.error()};
    return *folder / kFileName;
}

bool metadata_readable(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0;
}

// What tells a file apart from the one read or written last. The change time moves with every
// write, also one that puts the modification time back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity& other) const {
        const auto same = [](timespec a, timespec b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

} // namespace

// The file's bytes and the records read from them, which point into them (or into
// content.unescaped).
struct HistoryCache::Held {
    FileIdentity identity;
    platform::MappedFile file;
    HistoryFileContent content;
};

namespace {

// The pages of whatever is held when a command is done go back to the file cache.
struct PagesReleased {
    const std::unique_ptr<HistoryCache::Held>& held;
    ~PagesReleased() {
        if (held)
            held->file.release_pages();
    }
};

Result<std::unique_ptr<HistoryCache::Held>> read_held(const fs::path& file) {
    struct stat info {};
    auto mapped = platform::MappedFile::open(file, &info);
    if (!mapped)
        return Err{mapped.error()};
    auto held = std::make_unique<HistoryCache::Held>();
    held->identity = FileIdentity::of(info);
    held->file = std::move(*mapped);
    held->file.prefetch();
    const std::string_view text = held->file.bytes();
    if (!is_valid_utf8(text)) {
        held->file.release_pages();
        return Err{"stream did not contain valid UTF-8"};
    }
    auto read = read_history_records(text, held->content);
    held->file.release_pages();
    if (!read)
        return Err{read.error()};
    return held;
}

// The records as the file just written holds them, their texts in place at where the writer
// put them; those that held escapes are copied.
std::unique_ptr<HistoryCache::Held> held_as_written(platform::MappedFile file,
                                                    const struct stat& info,
                                                    const std::vector<HistoryRecord>& records,
                                                    const HistoryTextPlaces& places) {
    auto held = std::make_unique<HistoryCache::Held>();
    held->identity = FileIdentity::of(info);
    held->file = std::move(file);
    const std::string_view text = held->file.bytes();
    auto& kept = held->content.records;
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        HistoryRecord record = records[i];
        for (std::size_t f = 0; f < record.texts.size(); ++f) {
            if (f == 3 || f == 5 || f == 6)
                continue;
            const std::size_t at = places[i][f];
            const std::size_t length = record.texts[f].size();
            const bool in_place =
                at != kTextEscaped && at <= text.size() && text.size() - at >= length;
            record.texts[f] = in_place ? text.substr(at, length)
                                       : held->content.unescaped.emplace_back(record.texts[f]);
            record.plain[f] = in_place;
        }
        kept.push_back(record);
    }
    return held;
}

} // namespace

HistoryCache::HistoryCache() = default;
HistoryCache::~HistoryCache() = default;

// nullptr when there is no file: an empty list.
Result<const HistoryCache::Held*> HistoryCache::load(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        held_.reset();
        return static_cast<const Held*>(nullptr);
    }
    if (held_ && held_->identity == FileIdentity::of(info))
        return static_cast<const Held*>(held_.get());
    held_.reset();
    auto read = read_held(file);
    if (!read)
        return Err{read.error()};
    held_ = std::move(*read);
    return static_cast<const Held*>(held_.get());
}

Result<void> HistoryCache::write(const fs::path& file, const std::vector<HistoryRecord>& records) {
    // Put in place only once the new text is whole and on the disk: a failed or interrupted
    // save leaves the old history as it was, and what a killed save left is swept at the next
    // start. Saves run on the command worker, which the window's end waits for, so the end of
    // the program never cuts one short.
    auto replacement = PartialFile::create_beside(file);
    if (!replacement)
        return Err{replacement.error()};
    HistoryTextPlaces places;
    auto written = write_history_text(
        records, [&](std::string_view piece) { return replacement->append(piece); },
        HistoryTextForm::pretty, &places);
    if (!written)
        return written;
    // Opened before the rename, so that what is held is surely the file written.
    auto reopened = platform::open_regular_file(replacement->path());
    auto committed = replacement->commit();
    if (!committed)
        return committed;
    // The file is in place; without a view of it, the next command reads it.
    struct stat info {};
    std::unique_ptr<Held> held;
    if (reopened && ::fstat(reopened->get(), &info) == 0)
        if (auto mapped = platform::MappedFile::map(reopened->get(), info))
            held = held_as_written(std::move(*mapped), info, records, places);
    held_ = std::move(held);
    return {};
}

Result<std::vector<HistoryItem>> HistoryCache::items(const AppHandle& app) {
    auto file = history_path(app);
    if (!file)
        return Err{file.error()};
    std::lock_guard lock(mutex_);
    auto held = load(*file);
    if (!held)
        return Err{held.error()};
    std::vector<HistoryItem> items;
    if (!*held)
        return items;
    PagesReleased released{held_};
    items.reserve((*held)->content.records.size());
    for (const auto& record : (*held)->content.records)
        items.push_back(to_item(record));
    return items;
}

Result<std::string> HistoryCache::reply_text(const AppHandle& app) {
    auto file = history_path(app);
    if (!file)
        return Err{file.error()};
    std::lock_guard lock(mutex_);
    auto held = load(*file);
    if (!held)
        return Err{held.error()};
    if (!*held)
        return std::string("[]");
    PagesReleased released{held_};
    (*held)->file.prefetch();
    // The compact form is never longer than the file's pretty one of the same records.
    return history_reply_text((*held)->content.records, (*held)->file.bytes().size() + 2);
}

Result<void> HistoryCache::save(const AppHandle& app, HistoryItem item) {
    auto folder = app.app_data_dir();
    if (!folder)
        return Err{folder.error()};
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    const fs::path file = *folder / kFileName;
    std::lock_guard lock(mutex_);
    auto held = load(file);
    if (!held)
        return Err{held.error()};
    std::vector<HistoryRecord> records;
    records.push_back(record_of(item));
    if (*held) {
        const auto& old = (*held)->content.records;
        records.insert(records.end(), old.begin(),
                       old.begin() +
                           static_cast<std::ptrdiff_t>(std::min(old.size(), kHistoryLimit - 1)));
    }
    PagesReleased released{held_};
    return write(file, records);
}

Result<void> HistoryCache::remove(const AppHandle& app, const std::string& id) {
    auto file = history_path(app);
    if (!file)
        return Err{file.error()};
    std::lock_guard lock(mutex_);
    if (!metadata_readable(*file)) {
        held_.reset();
        return {};
    }
    auto held = load(*file);
    if (!held)
        return Err{held.error()};
    std::vector<HistoryRecord> records;
    if (*held)
        for (const auto& record : (*held)->content.records)
            if (record.texts[0] != id)
                records.push_back(record);
    PagesReleased released{held_};
    return write(*file, records);
}

Result<std::vector<HistoryItem>> read_history_file(const fs::path& file) {
    auto held = read_held(file);
    if (!held)
        return Err{held.error()};
    std::vector<HistoryItem> items;
    items.reserve((*held)->content.records.size());
    for (const auto& record : (*held)->content.records)
        items.push_back(to_item(record));
    return items;
}

Result<std::vector<HistoryItem>> get_history(const AppHandle& app) {
    return HistoryCache().items(app);
}

Result<void> save_to_history(const AppHandle& app, HistoryItem item) {
    return HistoryCache().save(app, std::move(item));
}

Result<void> delete_from_history(const AppHandle& app, const std::string& id) {
    return HistoryCache().remove(app, id);
}

nlohmann::ordered_json history_to_json(std::vector<HistoryItem> items) {
    auto array = nlohmann::ordered_json::array();
    for (auto& item : items)
        array.push_back(to_json(std::move(item)));
    return array;
}

} // namespace ombrevia
