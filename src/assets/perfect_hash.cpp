/*
 * Computes the key hash, the bucket index and the slot index that the embedded table was laid out
 * with. The lookup finds entries only while these formulas stay exactly as the table builder used
 * them.
 */
#include "assets/perfect_hash.hpp"

namespace ombrevia::assets {

namespace {

// The hash is split into three 21-bit parts: bucket selector and the two slot factors.
constexpr unsigned kPartBits = 21;
constexpr std::uint64_t kPartMask = (std::uint64_t{1} << kPartBits) - 1;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace

std::uint64_t perfect_hash(std::string_view key, std::uint64_t hash_key) {
    // The length and hash_key seed the state, and each byte is folded in; mix then spreads every
    // byte's effect into the high bits that bucket_of reads.
    std::uint64_t h = hash_key ^ (key.size() * 0x9e3779b97f4a7c15ULL);
    for (const char c : key) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return mix(h);
}

std::size_t bucket_count_for(std::size_t key_count) {
    // This is the ceiling of key_count / 5, and at least 1, so bucket_of never divides by zero: 12
    // keys give (12 + 4) / 5 = 3 buckets.
    return key_count == 0 ? 1 : (key_count + kKeysPerBucket - 1) / kKeysPerBucket;
}

std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) {
    return static_cast<std::size_t>((hash >> (2 * kPartBits)) % bucket_count);
}

std::size_t slot_of(std::uint64_t hash, Displacement displacement, std::size_t slot_count) {
    const std::uint64_t f1 = (hash >> kPartBits) & kPartMask;
    const std::uint64_t f2 = hash & kPartMask;
    // At most 2^21 * 2^32 + 2^32 + 2^21: no wrap-around.
    return static_cast<std::size_t>((f2 + f1 * displacement.d1 + displacement.d2) % slot_count);
}

} // namespace ombrevia::assets
