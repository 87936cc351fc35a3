#pragma once
// The Linux form of the installer's download-and-unpack script: fetch the archive, unpack it
// into a temporary folder, check the first folder found there against the pinned digest and
// move it into place.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace ombrevia {

struct ExtensionUnpack {
    std::string archive_address;
    std::filesystem::path archive_file;
    std::filesystem::path temp_folder;
    std::string folder_name;
    std::filesystem::path custom_nodes;
    std::optional<std::string> digest; // none: moved into place unchecked
};

// Fails with the failing step's text ("Could not find extracted folder in ZIP" when the
// archive holds no folder) and leaves what was made in the temporary folder behind, as the
// script does. A folder that does not match the digest is refused before it is moved.
Result<void> download_and_unpack(const ExtensionUnpack& job);

// A rename where it can; a copy and a removal across file systems.
Result<void> move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace ombrevia
