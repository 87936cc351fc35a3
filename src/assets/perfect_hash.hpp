#pragma once
// The hash shared by the build-time table builder and the run-time lookup: one 64-bit hash of
// the key picks a bucket, and the bucket's displacement pair turns the same hash into a slot.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ombrevia::assets {

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

// Up to this many keys share one bucket, and so one displacement pair.
inline constexpr std::size_t kKeysPerBucket = 5;

std::uint64_t perfect_hash(std::string_view key, std::uint64_t hash_key);
std::size_t bucket_count_for(std::size_t key_count);
std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count);
std::size_t slot_of(std::uint64_t hash, Displacement displacement, std::size_t slot_count);

} // namespace ombrevia::assets
