/*
 * Installs one pinned extension into the engine tree and answers whether one is present.
 * install_custom_node resolves the stored root, matches the requested folder and repository
 * against the pinned table, takes the root's lock and passes on to install_extension. That
 * function downloads and unpacks the archive only when the folder is absent. Then, if the embedded
 * Python exists, it walks installer_steps in order, spawning pip runs and rewriting source files.
 * One private scratch folder under the settings' temporary folder serves both the download and the
 * pip runs.
 */
#include "engine/setup/extension_installer.hpp"

#include <algorithm>
#include <optional>

#include "config/outside_sources.hpp"
#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"
#include "engine/setup/extension_installer_plan.hpp"
#include "engine/setup/extension_unpack.hpp"
#include "engine/state/embedded_python.hpp"
#include "engine/state/engine_lines.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/engine_root_path.hpp"
#include "engine/state/mock_switch.hpp"
#include "engine/state/root_locks.hpp"
#include "files/private_folder.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/path_exists.hpp"
#include "platform/process_spawn.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Output goes where ours goes; the outcome does not matter. What pip leaves in its temporary
// folder goes with the install's own.
void run_package_installer(AppHandle& app, const fs::path& python, const fs::path& folder,
                           const std::optional<PrivateFolder>& scratch, const PackageRun& run) {
    // The progress line is sent before the child starts; runs whose line is empty send nothing of
    // their own.
    if (run.line)
        emit_engine_stdout(app, *run.line);
    platform::SpawnRequest request;
    request.program = python.string();
    request.args = run.args;
    // PYTHONUTF8=1 puts the child's Python into UTF-8 mode, so its text input and output do not
    // depend on the locale.
    request.env = {{"PYTHONUTF8", "1"}};
    // Without a scratch folder, no TMPDIR is passed from here.
    if (scratch)
        request.env.emplace_back("TMPDIR", scratch->path().string());
    // Only runs flagged in_extension_folder start inside the extension; the others keep the
    // program's own working folder.
    if (run.in_extension_folder)
        request.working_dir = folder;
    // A spawn that fails is passed over and the result of wait is discarded, so one failed package
    // run never stops the steps after it.
    if (auto child = platform::spawn_process(request))
        (void)child->wait();
}

// Announces and writes back patch(text) only when read_utf8_text succeeds. A missing or unreadable
// file skips the patch without a message, and the result of the write is not checked.
template <class Patch>
void patch_file(AppHandle& app, const fs::path& file, const char* line, Patch patch) {
    const auto text = read_utf8_text(file);
    if (!text)
        return;
    emit_engine_stdout(app, line);
    (void)write_text(file, patch(*text));
}

// Maps each InstallerPatch to its file below the extension folder and its chain of text patches;
// the inner call runs first, e.g. parler_device_patch, then parler_local_model_patch on its
// output.
void apply_installer_patch(AppHandle& app, const fs::path& folder, InstallerPatch patch) {
    using namespace patches;
    switch (patch) {
    case InstallerPatch::parler_node:
        patch_file(
            app, folder / "parler_tts_node.py", "Applying stability patches to ParlerTTS nodes...",
            [](std::string_view t) { return parler_local_model_patch(parler_device_patch(t)); });
        break;
    case InstallerPatch::vlm_loader:
        // Line endings become LF before vlm_installer_patch sees the text, so it matches LF-only
        // text and the file is written back with LF endings.
        patch_file(app, folder / "__init__.py", "Applying stability patch to VLM_nodes...",
                   [](std::string_view t) { return vlm_installer_patch(crlf_to_lf(t)); });
        break;
    case InstallerPatch::audioldm2:
        patch_file(app, folder / "nodes" / "audioldm2.py",
                   "Applying stability patches to AudioLDM2 nodes...", [](std::string_view t) {
                       return audioldm2_steps_patch(audioldm2_device_patch(t));
                   });
        break;
    }
}

} // namespace

// One entry per source constant, with name and commit from the table and repository and digest
// from the configuration; the order of this list is the order of installation.
std::vector<PinnedExtension> pinned_extensions(const SetupAddresses& a) {
    const auto pinned = [](const OutsideSource& source, const std::string& repo,
                           const std::optional<std::string>& digest) {
        return PinnedExtension{std::string(source.name), repo, std::string(source.commit), digest};
    };
    return {pinned(kVlmNodes, a.vlm_nodes_repo, a.vlm_nodes_digest),
            pinned(kParlerTts, a.parler_tts_repo, a.parler_tts_digest),
            pinned(kAnimateDiff, a.animatediff_repo, a.animatediff_digest),
            pinned(kVideoHelperSuite, a.video_helper_repo, a.video_helper_digest),
            pinned(kTripoSr, a.triposr_repo, a.triposr_digest)};
}

InstallerSettings installer_settings_from_environment() {
    const SetupAddresses addresses = setup_addresses_from_environment();
    return {addresses.cpu_wheel_index, platform::temp_folder(), pinned_extensions(addresses)};
}

bool is_http_url(std::string_view address) {
    std::string lower;
    for (char c : address.substr(0, 8))
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    std::size_t rest;
    if (lower.starts_with("https://"))
        rest = 8;
    else if (lower.starts_with("http://"))
        rest = 7;
    else
        return false;
    // A space or control character anywhere in the address, even after the host, refuses it.
    for (char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    // The authority ends at the first '/', '?' or '#' after the scheme; everything up to its last
    // '@' is dropped as user information.
    const auto host_end = address.find_first_of("/?#", rest);
    const auto authority = address.substr(
        rest, host_end == std::string_view::npos ? std::string_view::npos : host_end - rest);
    const auto at = authority.rfind('@');
    const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && !host.starts_with(':');
}

Result<void> install_extension(AppHandle& app, const RootLock& lock, const PinnedExtension& pinned,
                               const InstallerSettings& settings) {
    const std::string& folder = pinned.folder;
    const std::string& repo_url = pinned.repo_url;
    // The folder name is checked before it becomes part of any path.
    if (!check_plain_file_name(folder))
        return Err{"Invalid extension folder name: " + folder};
    // A root that names_no_path rejects ends here with kNulInPathText, before any file work.
    if (names_no_path(lock.root().native()))
        return Err{std::string(kNulInPathText)};
    const fs::path& root = lock.root();
    const fs::path custom_nodes = EngineRoot(root).custom_nodes();
    const fs::path extension = custom_nodes / folder;
    // An address that will be fetched is checked before anything is created.
    const bool present = platform::path_exists(extension);
    // An existing folder is never fetched, so its repository address is not checked.
    if (!present && !is_http_url(repo_url))
        return Err{"The repository address must be an http or https URL: " + repo_url};
    std::error_code ec;
    // custom_nodes and its missing parents are made even when the extension is already there;
    // folders that already exist are no error.
    fs::create_directories(custom_nodes, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};

    // Never a fixed name in the shared temporary folder: another install may be using it.
    std::optional<PrivateFolder> scratch;
    // A present folder is not fetched again: the steps below run over it as it stands.
    if (present) {
        emit_engine_stdout(app, "Extension " + folder +
                                    " already exists. Ensuring patches are applied...");
    } else {
        // The download address is built from the repository and the pinned commit.
        const std::string address = commit_archive_address(repo_url, pinned.commit);
        emit_engine_stdout(app,
                           "Installing " + folder + " at " + short_commit(pinned.commit) + "...");
        emit_engine_stdout(app, "Downloading extension " + folder + " from " + address + "...");
        // If the private folder cannot be made, the install stops before any download.
        auto made = PrivateFolder::make(settings.temp_folder);
        if (!made)
            return Err{"Installation failed: " + made.error()};
        scratch.emplace(std::move(*made));
        const fs::path& temp = scratch->path();
        // The archive is saved in the scratch folder as "<folder>.zip" and unpacked there; the
        // checked result ends up at custom_nodes/<folder>.
        const ExtensionUnpack job{
            address, temp / (folder + ".zip"), temp, folder, custom_nodes, pinned.digest};
        if (auto unpacked = download_and_unpack(job); !unpacked)
            return Err{"Installation failed: " + unpacked.error()};
    }

    // Without the embedded Python, the install succeeds right after the download, with no package
    // runs and no patches either.
    const fs::path python = find_embedded_python(root);
    if (!platform::path_exists(python))
        return {};
    // For the package runs' own temporary files; they manage without one if it cannot be made.
    if (!scratch)
        if (auto made = PrivateFolder::make(settings.temp_folder))
            scratch.emplace(std::move(*made));
    // Steps run strictly in the plan's order, so a patch sees the files as the runs before it left
    // them.
    for (const auto& step : installer_steps(folder, settings.cpu_wheel_index)) {
        if (const auto* run = std::get_if<PackageRun>(&step))
            run_package_installer(app, python, extension, scratch, *run);
        else
            apply_installer_patch(app, extension, std::get<InstallerPatch>(step));
    }
    return {};
}

// Returns the page's message on success, or the first refusal or install error.
Result<std::string> install_custom_node(AppHandle& app, EngineManager& state,
                                        const std::string& repo_url, const std::string& folder,
                                        const InstallerSettings& settings) {
    // With no stored root, its error is passed on unchanged.
    const auto root = engine_root(state);
    if (!root)
        return Err{root.error()};
    if (names_no_path(root->path().native()))
        return Err{std::string(kNulInPathText)};
    // Only what the table pins is ever fetched: the page names the extension by its folder, and
    // a repository other than the pinned one is refused rather than fetched unchecked.
    const auto pinned = std::find_if(settings.extensions.begin(), settings.extensions.end(),
                                     [&](const PinnedExtension& e) { return e.folder == folder; });
    // A folder that is not in settings.extensions is refused, so only pinned entries are ever
    // installed.
    if (pinned == settings.extensions.end())
        return Err{"No pinned version of " + folder + " is known, so it is not installed"};
    if (without_trailing_slashes(repo_url) != without_trailing_slashes(pinned->repo_url))
        return Err{"The repository " + repo_url + " is not the one " + folder +
                   " is pinned to: " + pinned->repo_url};
    // A second install of the same root waits here, then finds what the first one left.
    const RootLock lock = state.root_locks->hold(root->path());
    if (auto installed = install_extension(app, lock, *pinned, settings); !installed)
        return Err{installed.error()};
    return "Successfully installed " + folder + " into custom_nodes. Please restart ComfyUI.";
}

// Makes no file-system check in mock mode.
bool check_extension_installed(EngineManager& state, const std::string& folder) {
    if (is_mock_mode())
        return true;
    const auto root = engine_root(state);
    // A name that is not a plain folder name names no extension.
    if (!root || names_no_path(root->path().native()) || !check_plain_file_name(folder))
        return false;
    // Any kind of entry at that path counts, not only a folder.
    return platform::path_exists(root->custom_nodes() / folder);
}

} // namespace ombrevia
