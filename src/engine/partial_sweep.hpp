#pragma once
// Removes the partial files that runs which ended without cleaning up (killed, crashed) left.
// A partial file whose writer still lives, in this process or another, holds its lock and is
// left alone. Only names of the partial-file form are looked at, so a sweep stays cheap.
#include <cstddef>
#include <filesystem>

namespace ombrevia {

// The folder's own entries, not those of its sub-folders; answers how many were removed. A
// folder that cannot be listed has nothing removed.
std::size_t sweep_partial_files(const std::filesystem::path& folder);

// Where model downloads and copies write: "{root}/ComfyUI/models" and each folder in it.
std::size_t sweep_engine_root(const std::filesystem::path& root);

// The application data folder (the history file) and the managed engine's folder in it.
std::size_t sweep_app_data(const std::filesystem::path& data);

} // namespace ombrevia
