#include "engine/cache_repair.hpp"

namespace ombrevia {

// The cache repair comes next; until then nothing is removed.
void clean_hf_snapshots(const std::filesystem::path&) {}

} // namespace ombrevia
