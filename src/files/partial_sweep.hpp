#pragma once
// Removes the partial files that runs which ended without cleaning up (killed, crashed) left.
// A partial file whose writer still lives, in this process or another, holds its lock and is
// left alone. Only names of the partial-file form are looked at, so a sweep stays cheap.
#include <cstddef>
#include <filesystem>

#include "platform/known_folders.hpp"

namespace ombrevia {

// The folder's own entries, not those of its sub-folders; answers how many were removed. A
// folder that cannot be listed has nothing removed.
std::size_t sweep_partial_files(const std::filesystem::path& folder);

// The folder's entries and those of every folder below it, linked ones included.
std::size_t sweep_partial_tree(const std::filesystem::path& folder);

// What killed runs left outside any engine root, swept at start: the partial files of the
// application data folder (the history file) and of the managed engine's folder in it, the
// staging folders of the engine source's unpacking in the latter, and the private folders of
// installs and setups in the temporary folder.
std::size_t sweep_app_data(const std::filesystem::path& data,
                           const std::filesystem::path& temp = platform::temp_folder());

} // namespace ombrevia
