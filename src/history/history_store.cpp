#include "history/history_store.hpp"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "base/app_handle.hpp"
#include "files/partial_file.hpp"
#include "history/history_file_reader.hpp"
#include "history/history_file_writer.hpp"
#include "platform/file_bytes.hpp"
#include "platform/os_error.hpp"
#include <string_view>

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

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned c0 = byte(i);
    const auto continuation = [&](std::size_t k, unsigned lo, unsigned hi) {
        const unsigned c = byte(k);
        return c >= lo && c <= hi;
    };
    if (c0 >= 0xC2 && c0 <= 0xDF)
        return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        const unsigned lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        const unsigned lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2, 0x80, 0xBF) &&
                       continuation(i + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// The file is mostly ASCII media: eight bytes at a time until a byte above 0x7F.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t v;
            std::memcpy(&v, s.data() + i, 8);
            if ((v & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(s, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The file's text and the records read from it, which point into that text.
struct LoadedHistory {
    std::string text;
    HistoryFileContent content;
};

Result<void> load(const fs::path& file, LoadedHistory& loaded) {
    if (!metadata_readable(file))
        return {};
    auto text = platform::read_file_bytes(file);
    if (!text)
        return Err{text.error()};
    if (!is_utf8(*text))
        return Err{"stream did not contain valid UTF-8"};
    loaded.text = std::move(*text);
    return read_history_records(loaded.text, loaded.content);
}

Result<void> write_history_file(const fs::path& file, const std::vector<HistoryRecord>& records) {
    // Put in place only once the new text is whole and on the disk: a failed or interrupted
    // save leaves the old history as it was, and what a killed save left is swept at the next
    // start. Saves run on the command worker, which the window's end waits for, so the end of
    // the program never cuts one short.
    auto replacement = PartialFile::create_beside(file);
    if (!replacement)
        return Err{replacement.error()};
    auto written = write_history_text(
        records, [&](std::string_view piece) { return replacement->append(piece); });
    if (!written)
        return written;
    return replacement->commit();
}

} // namespace

Result<std::vector<HistoryItem>> read_history_file(const fs::path& file) {
    LoadedHistory loaded;
    if (auto read = load(file, loaded); !read)
        return Err{read.error()};
    std::vector<HistoryItem> items;
    items.reserve(loaded.content.records.size());
    for (const auto& record : loaded.content.records)
        items.push_back(to_item(record));
    return items;
}

Result<std::vector<HistoryItem>> get_history(const AppHandle& app) {
    auto file = history_path(app);
    if (!file)
        return Err{file.error()};
    return read_history_file(*file);
}

Result<void> save_to_history(const AppHandle& app, HistoryItem item) {
    auto folder = app.app_data_dir();
    if (!folder)
        return Err{folder.error()};
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    const fs::path file = *folder / kFileName;
    LoadedHistory loaded;
    if (auto read = load(file, loaded); !read)
        return read;
    auto& records = loaded.content.records;
    records.insert(records.begin(), record_of(item));
    if (records.size() > kHistoryLimit)
        records.resize(kHistoryLimit);
    return write_history_file(file, records);
}

Result<void> delete_from_history(const AppHandle& app, const std::string& id) {
    auto file = history_path(app);
    if (!file)
        return Err{file.error()};
    if (!metadata_readable(*file))
        return {};
    LoadedHistory loaded;
    if (auto read = load(*file, loaded); !read)
        return read;
    std::erase_if(loaded.content.records,
                  [&](const HistoryRecord& record) { return record.texts[0] == id; });
    return write_history_file(*file, loaded.content.records);
}

nlohmann::ordered_json history_to_json(std::vector<HistoryItem> items) {
    auto array = nlohmann::ordered_json::array();
    for (auto& item : items)
        array.push_back(to_json(std::move(item)));
    return array;
}

} // namespace ombrevia
