#pragma once
// What the installer does after an extension's files are in place: the package installer
// runs and source patches for that folder, in order.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrevia {

struct PackageRun {
    std::optional<std::string> line; // progress line sent before it
    std::vector<std::string> args;   // after the interpreter
    bool in_extension_folder;        // else the program's own working folder
    bool operator==(const PackageRun&) const = default;
};

enum class InstallerPatch { parler_node, vlm_loader, audioldm2 };

using InstallerStep = std::variant<PackageRun, InstallerPatch>;

// Folder names are compared whole and case-sensitively.
std::vector<InstallerStep> installer_steps(std::string_view folder,
                                           std::string_view cpu_wheel_index);

} // namespace ombrevia
