#pragma once
// Finds, at build time, a hash key and one displacement pair per bucket that send every key to
// a slot of its own (a minimal perfect hash over the keys).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assets/perfect_hash.hpp"
#include "base/result.hpp"

namespace ombrevia::embed {

struct PerfectHashLayout {
    std::uint64_t hash_key = 0;
    std::vector<assets::Displacement> displacements; // one per bucket
    std::vector<std::size_t> slots;                  // slots[i]: where keys[i] goes
};

// Deterministic: the same keys give the same layout. Fails on duplicate keys.
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys);

} // namespace ombrevia::embed
