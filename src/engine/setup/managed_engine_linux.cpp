/*
 * Installs the managed engine on Linux. When the portable root lacks main.py, the engine source
 * archive is fetched unless one is already there. It is unpacked into a private staging folder
 * beside it, checked against the pinned git tree and digest, and merged into the portable root's
 * engine folder. An archive that fails to unpack or fails the pin is deleted so the next run
 * downloads it afresh. Then the Python environment is built for the torch index that suits the
 * GPU.
 */
#include "engine/setup/managed_engine_linux.hpp"

#include <vector>

#include "config/outside_sources.hpp"
#include "engine/setup/archive_extract.hpp"
#include "engine/setup/managed_setup.hpp"
#include "engine/setup/python_environment_linux.hpp"
#include "engine/state/engine_lines.hpp"
#include "engine/state/engine_root_path.hpp"
#include "files/git_tree_id.hpp"
#include "files/private_folder.hpp"
#include "files/tree_digest.hpp"
#include "net/file_download.hpp"
#include "platform/os_error.hpp"
#include "platform/path_exists.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

// symlink_status does not follow links, so a link to a folder is not a real folder; an error gives
// false.
bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The one top-level folder of an unpacked release, when it holds the engine's main.py.
Result<fs::path> engine_folder_in(const fs::path& staging) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staging, ec))
        entries.push_back(entry.path());
    if (ec)
        return fs_error(ec);
    if (entries.size() != 1 || !is_real_folder(entries.front()) ||
        !fs::is_regular_file(entries.front() / "main.py", ec))
        return Err{"The engine source archive must hold one folder with the engine's main.py"};
    return entries.front();
}

// Puts `from` at `to`. A folder already standing there (what an earlier, broken copy left, the
// user's models perhaps) keeps its other entries; the release's own files replace theirs, as
// unpacking over it would.
Result<void> move_tree_into(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (is_real_folder(from) && is_real_folder(to)) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(from, ec))
            entries.push_back(entry.path());
        if (ec)
            return fs_error(ec);
        for (const auto& entry : entries)
            if (auto moved = move_tree_into(entry, to / entry.filename()); !moved)
                return moved;
        return {};
    }
    // symlink_status also sees a link whose target is gone, so it too is removed before the
    // rename.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        fs::remove_all(to, ec);
        if (ec)
            return fs_error(ec);
    }
    // The rename needs both sides on one file system, which is why the staging folder is made
    // beside the destination.
    fs::rename(from, to, ec);
    if (ec)
        return fs_error(ec);
    return {};
}

Result<void> fetch_engine_source(AppHandle& app, const std::string& address,
                                 const std::string& asset, const fs::path& managed,
                                 const fs::path& archive) {
    emit_engine_stdout(app, "Managed ComfyUI not found. Downloading...");
    emit_engine_stdout(app, "Downloading Managed ComfyUI (" + asset + ") to " + root_text(managed) +
                                "...");
    std::error_code ec;
    // The managed folder must exist before the archive is downloaded into it.
    fs::create_directories(managed, ec);
    if (ec)
        return fs_error(ec);
    if (auto fetched = download_to_file(address, archive); !fetched)
        return Err{"Download failed: " + fetched.error()};
    return {};
}

Result<void> install_engine_source(AppHandle& app, const SetupAddresses& addresses,
                                   const fs::path& managed, const fs::path& portable) {
    const std::string& address = addresses.engine_source;
    // An address without a usable file name stops setup before anything is fetched.
    const auto asset = engine_source_asset(address);
    if (!asset)
        return Err{asset.error()};
    emit_engine_stdout(app, "Installing " + std::string(kEngineSource.name) + " at " +
                                short_commit(kEngineSource.commit) + "...");
    // The archive is named after the address's last path part, so a different address names a
    // different file.
    const fs::path archive = managed / *asset;
    // An archive left from an earlier attempt is used as it is, and removed if it fails.
    if (!platform::path_exists(archive))
        if (auto fetched = fetch_engine_source(app, address, *asset, managed, archive); !fetched)
            return fetched;
    emit_engine_stdout(app, "Extracting Managed ComfyUI (this may take a minute)...");
    if (auto unpacked =
            unpack_engine_source(archive, managed, portable, addresses.engine_source_tree,
                                 addresses.engine_source_digest);
        !unpacked)
        return unpacked;
    emit_engine_stdout(app, "Extraction complete.");
    return {};
}

} // namespace

Result<std::string> engine_source_asset(std::string_view address) {
    const auto end = address.find_first_of("?#");
    const std::string_view path = address.substr(0, end);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!check_plain_file_name(name))
        return Err{"The engine source address does not end in a file name: " +
                   std::string(address)};
    return std::string(name);
}

Result<void> unpack_engine_source(const fs::path& archive, const fs::path& managed,
                                  const fs::path& portable, std::string_view tree,
                                  const std::optional<std::string>& digest) {
    const auto failed = [](const std::string& why) { return Err{"Extraction failed: " + why}; };
    // Beside its destination, so that the move is a rename; removed whatever happens.
    auto staging = PrivateFolder::make(managed, kEngineStagingPrefix);
    if (!staging)
        return failed(staging.error());
    // An archive that does not unpack whole to the pinned release is not kept, so that the
    // next setup fetches it again rather than failing on it for ever.
    std::error_code ec;
    // Unpacking and finding the engine folder share one error path: either failing removes the
    // archive.
    auto top = [&]() -> Result<fs::path> {
        if (auto unpacked = extract_archive(archive, staging->path()); !unpacked)
            return Err{unpacked.error()};
        return engine_folder_in(staging->path());
    }();
    if (!top) {
        // The removal's own error is not reported here; the unpack error is.
        fs::remove(archive, ec);
        return failed(top.error());
    }
    // It unpacked: a refusal here is about the release itself, not its extraction.
    auto pinned = check_git_tree(kEngineSource.name, *top, tree);
    // The digest is checked only when the git tree matched, so the first refusal is the one
    // reported.
    if (pinned)
        pinned = check_tree_digest(kEngineSource.name, *top, digest);
    if (!pinned) {
        // fs::remove gives false both when nothing was there and on failure; only a set ec means
        // the archive still stands.
        if (!fs::remove(archive, ec) && ec)
            return Err{pinned.error() + ". Its archive " + archive.string() +
                       " could not be removed (" + platform::os_error_text(ec.value()) +
                       "); remove it, or the next setup refuses it again."};
        return Err{pinned.error() + ". Its archive " + archive.filename().string() +
                   " was removed, so the next setup downloads it anew."};
    }
    fs::create_directories(portable, ec);
    if (ec)
        return failed(platform::os_error_text(ec.value()));
    // The release goes into the portable root's engine folder and merges with any folder already
    // there.
    if (auto moved = move_tree_into(*top, EngineRoot(portable).comfyui()); !moved)
        return failed(moved.error());
    return {};
}

Result<void> install_managed_engine_linux(AppHandle& app, const SetupAddresses& addresses,
                                          const GpuInfo& gpu, const fs::path& managed,
                                          const fs::path& portable, const fs::path& scratch) {
    // Only the presence of main.py decides whether the source is installed; the Python environment
    // is built every time.
    if (!platform::path_exists(EngineRoot(portable).comfyui() / "main.py"))
        if (auto source = install_engine_source(app, addresses, managed, portable); !source)
            return source;
    return build_python_environment(app, portable, torch_index_for(gpu, addresses), scratch);
}

} // namespace ombrevia
