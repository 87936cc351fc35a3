#pragma once
// What killed runs left in an engine root: the partial files of the model downloads and copies.
#include <cstddef>
#include <filesystem>

namespace ombrevia {

// Where model downloads and copies write: the root's models folder and every folder below it,
// linked ones included. Answers how many partial files were removed.
std::size_t sweep_engine_root(const std::filesystem::path& root);

} // namespace ombrevia
