#pragma once
#include <filesystem>
#include <string_view>

namespace ombrevia {

// Below cache/hub: removes every snapshot of a "models--" folder that holds no weight file at
// any depth, and the whole model folder when none of its snapshots holds one. Never fails;
// what cannot be read or removed is passed over.
void clean_hf_snapshots(const std::filesystem::path& cache);

// A name ending in ".safetensors", ".bin", ".h5" or ".onnx", in any letter case.
bool is_weight_file_name(std::string_view name);

} // namespace ombrevia
