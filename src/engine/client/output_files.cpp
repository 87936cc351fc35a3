#include "engine/client/output_files.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/mime_for_extension.hpp"
#include "base/utf8.hpp"
#include "engine/client/answer_limits.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/engine_root_path.hpp"
#include "platform/file_bytes.hpp"
#include "platform/lower_case.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "text/data_url.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

struct Candidate {
    fs::path path;
    std::string extension; // lower-cased
    fs::file_time_type written;
};

// The text after the last dot; none for a name without one or whose only dot leads.
std::optional<std::string> extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<Candidate> candidate_for(const fs::directory_entry& entry,
                                       const std::string& lower_prefix) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.path(), ec)) // follows links
        return std::nullopt;
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name))
        return std::nullopt;
    if (!platform::to_lower_full(name).starts_with(lower_prefix))
        return std::nullopt;
    const auto extension = extension_of(name);
    if (!extension)
        return std::nullopt;
    std::string lower_extension = platform::to_lower_full(*extension);
    if (!is_media_extension(lower_extension))
        return std::nullopt;
    const auto written = fs::last_write_time(entry.path(), ec);
    if (ec)
        return std::nullopt;
    return Candidate{entry.path(), std::move(lower_extension), written};
}

Err too_large(const fs::path& path, std::size_t limit) {
    return Err{"The output file is larger than " + mebibytes_text(limit) + ": " + path.string()};
}

// Encodes while reading, so the file's bytes are never held whole beside their Base64 text.
// A file larger than limit is refused by its size, or once it grew past it while read.
Result<std::string> read_as_data_url(const fs::path& path, std::string_view mime,
                                     std::size_t limit) {
    // Owned, so a buffer that cannot be had (bad_alloc) does not leak the descriptor. What
    // replaced the file since it was listed is checked again on the descriptor.
    struct stat info {};
    const auto file = platform::open_regular_file(path, &info);
    if (!file)
        return Err{file.error()};
    const int fd = file->get();
    const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (expected > limit)
        return too_large(path, limit);
    DataUrlBuilder builder(mime, expected);
    std::size_t total = 0;
    // A multiple of three, so no group of the encoding spans two chunks; small enough to stay
    // in the cache between the read and the encoding.
    constexpr std::size_t kChunk = 3 << 16;
    std::string chunk(kChunk, '\0');
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data() + filled, kChunk - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Err{platform::os_error_text(errno)};
        filled += static_cast<std::size_t>(n);
        total += static_cast<std::size_t>(n);
        if (total > limit)
            return too_large(path, limit);
        if (n == 0 || filled == kChunk) {
            builder.append(std::string_view(chunk.data(), filled));
            filled = 0;
        }
        if (n == 0)
            break;
    }
    return std::move(builder).finish();
}

} // namespace

Result<std::string> find_output_folder(const std::string& root) {
    const Err not_found{"Output directory not found in " + root + " or " + root + "/ComfyUI"};
    if (names_no_path(root))
        return not_found;
    std::error_code ec;
    const fs::path first = fs::path(root) / "output";
    if (fs::exists(first, ec))
        return first.string();
    const fs::path second = EngineRoot(root).output();
    if (fs::exists(second, ec))
        return second.string();
    return not_found;
}

Result<std::string> get_latest_output(EngineManager& state, const std::string& prefix) {
    // Held for the whole search and read, so the root cannot change under it.
    auto& root_cell = *state.comfyui_path;
    std::lock_guard lock(root_cell.mutex);
    const auto root = engine_root(root_cell.value);
    if (!root)
        return Err{root.error()};
    auto folder = find_output_folder(root->path().string());
    if (!folder)
        return Err{folder.error()};

    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    const std::string lower_prefix = platform::to_lower_full(prefix);
    std::vector<Candidate> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (auto candidate = candidate_for(*it, lower_prefix))
            candidates.push_back(std::move(*candidate));
    }
    if (candidates.empty())
        return Err{"No output file found matching prefix"};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
    const Candidate& newest = candidates.front();
    return read_as_data_url(newest.path,
                            mime_for_extension(newest.extension, MimeTable::DiskOutput),
                            kEngineMediaLimit);
}

Result<void> write_base64_to_file(const std::string& data_url, const std::string& path) {
    auto bytes = decode_data_url(data_url);
    if (!bytes)
        return Err{bytes.error()};
    if (names_no_path(path))
        return Err{std::string(kNulInPathText)};
    return platform::write_file_bytes(path, *bytes);
}

} // namespace ombrevia
