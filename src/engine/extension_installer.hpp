#pragma once
// Puts one custom-node extension into the engine tree: its branch archive when the folder is
// not there yet, then, every time, the Python packages the features need and the installer's
// source patches.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

class RootLock;

struct InstallerSettings {
    std::string cpu_wheel_index;
    // Shared with others: each install makes a private folder of its own beneath it.
    std::filesystem::path temp_folder;
};

// The configured CPU wheel index and the system's temporary folder.
InstallerSettings installer_settings_from_environment();

// An http or https address with a host; nothing else is ever fetched from a page's input.
bool is_http_url(std::string_view address);

// "{repo}/archive/refs/heads/{branch}.zip", trailing "/" of the repository removed.
std::string branch_archive_address(std::string_view repo_url, std::string_view branch);

// Works on the root that `root` holds, so no other install or setup works there meanwhile.
Result<void> install_extension(AppHandle& app, const RootLock& root, const std::string& folder,
                               const std::string& repo_url, const std::string& branch,
                               const InstallerSettings& settings);

// The command: the stored root, once no other install or setup works there, the branch "main",
// and a message for the page.
Result<std::string> install_custom_node(AppHandle& app, EngineManager& state,
                                        const std::string& repo_url, const std::string& folder,
                                        const InstallerSettings& settings);

// True in the mock mode; else whether anything stands at the extension's folder.
bool check_extension_installed(EngineManager& state, const std::string& folder);

} // namespace ombrevia
