/*
 * Checks build_perfect_hash against the EmbeddedAssets lookup that reads its layout. For several
 * key counts, every key gets its own slot and find returns it, while unknown keys miss. Building
 * twice from the same keys gives the same key and slots, and duplicate keys are refused with a
 * message.
 */
#include "perfect_hash_builder.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "assets/embedded_assets.hpp"

namespace ombrevia::embed {
namespace {

// Keys shaped like bundled script paths, e.g. "/assets/chunk-0.js".
std::vector<std::string> asset_like_keys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
    }
    return keys;
}

class PerfectHashSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PerfectHashSizes, SendsEveryKeyToItsOwnSlotAndFindsIt) {
    const std::vector<std::string> keys = asset_like_keys(GetParam());
    Result<PerfectHashLayout> layout = build_perfect_hash(keys);
    ASSERT_TRUE(layout.ok()) << layout.error();
    // One displacement for each group of up to five keys, rounded up, plus one when there are no
    // keys: 6 keys give (6+4)/5 = 2, and 0 keys give 0 + 1 = 1.
    EXPECT_EQ(layout->displacements.size(), (keys.size() + 4) / 5 + (keys.empty() ? 1 : 0));
    // Distinct slots, as many as keys, mean no two keys share an entry.
    EXPECT_EQ(std::set<std::size_t>(layout->slots.begin(), layout->slots.end()).size(),
              keys.size());

    std::vector<assets::AssetEntry> entries(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The size field holds the key's index, so a found entry shows which key it was stored
        // for. The data pointer is never read here.
        entries[layout->slots[i]] = {keys[i], nullptr, i};
    }
    const assets::EmbeddedAssets table{layout->hash_key, layout->displacements, entries, ""};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const assets::AssetEntry* found = table.find(keys[i]);
        ASSERT_NE(found, nullptr) << keys[i];
        EXPECT_EQ(found->size, i);
    }
    EXPECT_EQ(table.find("/assets/chunk-x.js"), nullptr);
    // The empty key must miss even in the zero-key table.
    EXPECT_EQ(table.find(""), nullptr);
}

// 5 and 6 fall on either side of a five-key group: (5+4)/5 = 1 and (6+4)/5 = 2. Each case is named
// like "6_keys".
INSTANTIATE_TEST_SUITE_P(Counts, PerfectHashSizes, ::testing::Values(0, 1, 2, 5, 6, 37, 300),
                         [](const auto& info) { return std::to_string(info.param) + "_keys"; });

TEST(PerfectHashBuilder, IsReproducible) {
    const std::vector<std::string> keys = asset_like_keys(12);
    Result<PerfectHashLayout> a = build_perfect_hash(keys);
    Result<PerfectHashLayout> b = build_perfect_hash(keys);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->hash_key, b->hash_key);
    EXPECT_EQ(a->slots, b->slots);
}

TEST(PerfectHashBuilder, RefusesDuplicateKeys) {
    const std::vector<std::string> keys = {"/a", "/b", "/a"};
    Result<PerfectHashLayout> layout = build_perfect_hash(keys);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error(), "duplicate keys cannot have a perfect hash");
}

} // namespace
} // namespace ombrevia::embed
