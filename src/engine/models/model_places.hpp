#pragma once
// Where the feature models are looked for: the engine tree, the engine's own Hugging Face
// cache and the user's own one, and how a path and its size are read there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/state/engine_root_path.hpp"
#include "platform/path_exists.hpp"

namespace ombrevia {

using platform::path_exists;

// The size of what path reaches, following links; nothing when it cannot be read.
std::optional<std::uint64_t> size_at(const std::filesystem::path& path);

// True when path reaches something larger than limit bytes.
bool larger_than(const std::filesystem::path& path, std::uint64_t limit);

// USERPROFILE when set and valid UTF-8, else HOME under the same condition.
std::optional<std::filesystem::path> user_folder();

// "{user folder}/.cache/huggingface/hub".
std::optional<std::filesystem::path> user_hub_folder();

// The hub folder of the root's own Hugging Face cache.
std::filesystem::path engine_hub_folder(const EngineRoot& root);

// True when some entry of model_folder/snapshots holds file. A folder that cannot be listed
// counts as empty.
bool snapshot_holds(const std::filesystem::path& model_folder, std::string_view file);

} // namespace ombrevia
