/*
 * Finds a request path in the build-time perfect-hash table with one hash, one bucket and one
 * slot.
 */
#include "assets/embedded_assets.hpp"

namespace ombrevia::assets {

const AssetEntry* EmbeddedAssets::find(std::string_view request_path) const {
    if (entries.empty() || displacements.empty()) {
        return nullptr;
    }
    const std::uint64_t hash = perfect_hash(request_path, hash_key);
    const Displacement d = displacements[bucket_of(hash, displacements.size())];
    const AssetEntry& entry = entries[slot_of(hash, d, entries.size())];
    // Every string lands in some slot, so this comparison is what rejects paths absent from the
    // table.
    return entry.path == request_path ? &entry : nullptr;
}

} // namespace ombrevia::assets
