#pragma once
#include <filesystem>

namespace ombrevia {

// Removes the model-cache snapshots that hold no weight file.
void clean_hf_snapshots(const std::filesystem::path& cache);

} // namespace ombrevia
