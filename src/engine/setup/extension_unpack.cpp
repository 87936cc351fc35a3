/*
 * Fetches an extension archive, unpacks it into a per-folder subfolder of the temporary folder,
 * checks the first real folder found there against the digest, and moves that folder to
 * custom_nodes. Each step returns at its first failure. move_folder is the rename-or-copy used for
 * the last move.
 */
#include "engine/setup/extension_unpack.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "engine/setup/archive_extract.hpp"
#include "files/tree_digest.hpp"
#include "net/file_download.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

// The first real folder by name, as the listing of the script would give it; links to
// folders do not count.
std::optional<fs::path> first_folder(const fs::path& dir) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            folders.push_back(entry.path());
    if (folders.empty())
        return std::nullopt;
    return *std::min_element(folders.begin(), folders.end());
}

} // namespace

Result<void> move_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return {};
    // EXDEV is the error rename gives across file systems; any other rename error is reported as
    // it is.
    if (ec.value() != EXDEV)
        return fs_error(ec);
    // copy_symlinks copies links as links rather than what they point to.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return fs_error(ec);
    // Once the copy has succeeded, the move counts as done whatever the removal gives.
    fs::remove_all(from, ec);
    return {};
}

Result<void> download_and_unpack(const ExtensionUnpack& job) {
    std::error_code ec;
    // An archive left at that path is removed first; the error from that removal is not checked.
    fs::remove(job.archive_file, ec);
    if (auto fetched = download_to_file(job.archive_address, job.archive_file); !fetched)
        return fetched;

    // The unpack folder is named after the extension, so a leftover one for the same folder is
    // emptied here first.
    const fs::path temp_dir = job.temp_folder / ("temp_extract_" + job.folder_name);
    fs::remove_all(temp_dir, ec);
    if (ec)
        return fs_error(ec);
    fs::create_directories(temp_dir, ec);
    if (ec)
        return fs_error(ec);
    if (auto unpacked = extract_archive(job.archive_file, temp_dir); !unpacked)
        return unpacked;

    const auto extracted = first_folder(temp_dir);
    if (!extracted)
        return Err{"Could not find extracted folder in ZIP"};
    if (auto checked = check_tree_digest(job.folder_name, *extracted, job.digest); !checked)
        return checked;
    const fs::path target = job.custom_nodes / job.folder_name;
    // Whatever stands at the target is removed before the move, so the move never merges into it.
    fs::remove_all(target, ec);
    if (ec)
        return fs_error(ec);
    if (auto moved = move_folder(*extracted, target); !moved)
        return moved;

    fs::remove_all(temp_dir, ec);
    if (ec)
        return fs_error(ec);
    fs::remove(job.archive_file, ec);
    return {};
}

} // namespace ombrevia
