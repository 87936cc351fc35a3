#pragma once
// Puts one custom-node extension into the engine tree: its archive at the pinned commit when the
// folder is not there yet, checked against its content digest before anything in it is used,
// then, every time, the Python packages the features need and the installer's source patches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/setup_addresses.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

class RootLock;

// One extension as it is installed: where, from which repository, at which commit, and the
// digest its unpacked content must have (none: installed unchecked).
struct PinnedExtension {
    std::string folder; // under "custom_nodes"
    std::string repo_url;
    std::string commit;
    std::optional<std::string> digest;
};

// The five extensions of the table of outside sources, in their order of installation, with
// the configured repositories and digests.
std::vector<PinnedExtension> pinned_extensions(const SetupAddresses& addresses);

struct InstallerSettings {
    std::string cpu_wheel_index;
    // Shared with others: each install makes a private folder of its own beneath it.
    std::filesystem::path temp_folder;
    // What the managed setup installs, and all that the page may ask for.
    std::vector<PinnedExtension> extensions;
};

// The configured CPU wheel index and extensions, and the system's temporary folder.
InstallerSettings installer_settings_from_environment();

// An http or https address with a host; nothing else is ever fetched from a page's input.
bool is_http_url(std::string_view address);

// Works on the root that `root` holds, so no other install or setup works there meanwhile.
Result<void> install_extension(AppHandle& app, const RootLock& root,
                               const PinnedExtension& extension, const InstallerSettings& settings);

// The command: the pinned extension of that folder, which must come from the repository the
// page names, installed into the stored root once no other install or setup works there; a
// message for the page.
Result<std::string> install_custom_node(AppHandle& app, EngineManager& state,
                                        const std::string& repo_url, const std::string& folder,
                                        const InstallerSettings& settings);

// True in the mock mode; else whether anything stands at the extension's folder.
bool check_extension_installed(EngineManager& state, const std::string& folder);

} // namespace ombrevia
