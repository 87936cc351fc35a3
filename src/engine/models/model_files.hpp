#pragma once
// The checkpoints of the engine tree ("ComfyUI/models/checkpoints" below the root).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ombrevia {

struct EngineManager;

struct ModelInfo {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> preview_url; // a data URL, always labelled image/png

    bool operator==(const ModelInfo&) const = default;
};

// A preview above this is no picture of a checkpoint, and the whole list goes to the page at
// once: it is skipped like an unreadable one.
inline constexpr std::size_t kPreviewSizeLimit = 32u << 20;

// Keys name, size, preview_url in this order.
nlohmann::ordered_json to_json(const ModelInfo& model);

// Plain files of at least 1 GiB ending in ".safetensors" or ".ckpt", in listing order. Never
// fails: every obstacle only leaves entries out.
std::vector<ModelInfo> get_available_models(EngineManager& state);

// Removes one checkpoint by its plain file name, or by the name it is listed under when its
// stored name is not text; a missing root or file is a success, two files listed alike are not.
Result<void> delete_model(EngineManager& state, const std::string& name);

} // namespace ombrevia
