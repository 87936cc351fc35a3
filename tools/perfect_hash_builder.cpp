/*
 * build_perfect_hash rejects duplicate keys, then tries up to kMaxHashKeys hash keys in a fixed
 * order until one works. For each key, try_hash_key hashes every string once, groups the strings
 * into buckets, and places the buckets largest first. place_bucket then searches displacement
 * pairs until every member of a bucket lands in its own free slot. The taken flags and
 * layout.slots are shared across buckets within one attempt, and one bucket that cannot be placed
 * discards the whole attempt.
 */
#include "perfect_hash_builder.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace ombrevia::embed {

namespace {

using assets::Displacement;

// The number of hash keys tried before giving up.
constexpr int kMaxHashKeys = 1000;

// Hash keys are tried in a fixed pseudo-random sequence, so builds are reproducible.
std::uint64_t candidate_hash_key(int attempt) {
    // The attempt number is multiplied into a starting constant, and then xor-shift and multiply
    // steps mix it, so neighbouring attempts give unrelated keys.
    std::uint64_t z =
        0x4f6d627265766961ULL + static_cast<std::uint64_t>(attempt) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Places one bucket's keys into free slots, trying every displacement pair below n × n.
std::optional<Displacement> place_bucket(const std::vector<std::uint64_t>& hashes,
                                         const std::vector<std::size_t>& members,
                                         std::vector<bool>& taken,
                                         std::vector<std::size_t>& slots) {
    // One slot per key, so the layout is minimal.
    const std::size_t n = taken.size();
    std::vector<std::size_t> chosen(members.size());
    // d1 and d2 each run below n, so three slots give nine pairs to try.
    for (std::uint32_t d1 = 0; d1 < n; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n; ++d2) {
            bool fits = true;
            for (std::size_t m = 0; m < members.size() && fits; ++m) {
                chosen[m] = assets::slot_of(hashes[members[m]], {d1, d2}, n);
                // A slot fails if an earlier bucket holds it or an earlier member of this bucket
                // chose it.
                fits = !taken[chosen[m]] &&
                       std::find(chosen.begin(), chosen.begin() + static_cast<long>(m),
                                 chosen[m]) == chosen.begin() + static_cast<long>(m);
            }
            if (fits) {
                // Slots are marked only once the whole bucket fits, so a rejected pair leaves
                // taken unchanged.
                for (std::size_t m = 0; m < members.size(); ++m) {
                    taken[chosen[m]] = true;
                    slots[members[m]] = chosen[m];
                }
                return Displacement{d1, d2};
            }
        }
    }
    // No pair fits, so this hash key fails.
    return std::nullopt;
}

std::optional<PerfectHashLayout> try_hash_key(std::span<const std::string> keys,
                                              std::uint64_t hash_key) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = assets::bucket_count_for(n);
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = assets::perfect_hash(keys[i], hash_key);
        // Hashes are kept, so place_bucket need not rehash for each pair.
        buckets[assets::bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    // Largest buckets first, while most slots are still free.
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) {
        order[b] = b;
    }
    // stable_sort keeps buckets of equal size in index order, which keeps the layout reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    PerfectHashLayout layout{hash_key, std::vector<Displacement>(bucket_count, {0, 0}),
                             std::vector<std::size_t>(n, 0)};
    std::vector<bool> taken(n, false);
    for (const std::size_t b : order) {
        // Empty buckets keep the {0, 0} displacement.
        if (buckets[b].empty()) {
            continue;
        }
        const std::optional<Displacement> d = place_bucket(hashes, buckets[b], taken, layout.slots);
        if (!d) {
            return std::nullopt;
        }
        layout.displacements[b] = *d;
    }
    return layout;
}

} // namespace

Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys) {
    // Duplicate keys collapse in the set, so {"/a", "/a"} gives 1, not 2; they would hash to the
    // same slot under every pair, and no attempt could succeed.
    if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
        return Err{"duplicate keys cannot have a perfect hash"};
    }
    for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
        if (std::optional<PerfectHashLayout> layout =
                try_hash_key(keys, candidate_hash_key(attempt))) {
            // The first key that works is returned, so the same keys always give the same layout.
            return std::move(*layout);
        }
    }
    return Err{"no perfect hash found for " + std::to_string(keys.size()) + " keys"};
}

} // namespace ombrevia::embed
