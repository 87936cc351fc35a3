/*
 * Checks ProgressThinner, which turns a stream of received piece sizes into occasional percentage
 * announcements, and checks the JSON form of a progress record. Each table case feeds its pieces
 * to a fresh thinner, then checks how many announcements came, how far apart they are, and that
 * the last one is 100.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/models/download_progress.hpp"

using namespace ombrevia;

namespace {

// One table case: the announced length, the piece sizes received in order, and the number of
// announcements expected.
struct Thinning {
    const char* name;
    std::uint64_t total;
    std::vector<std::uint64_t> pieces;
    std::size_t events;
};

std::vector<std::uint64_t> repeat(std::uint64_t piece, std::uint64_t count) {
    return std::vector<std::uint64_t>(count, piece);
}

} // namespace

TEST(DownloadProgress, ThinsToAboutOneEventPerPercentagePoint) {
    const std::vector<Thinning> cases = {
        // Each 64 KiB piece of 4 MiB moves the percentage by 1.5625.
        {"4 MiB in 64 KiB pieces", 4'194'304, repeat(65'536, 64), 64},
        // 0.390625 a piece: every third piece is announced, and the last one.
        {"4 MiB in 16 KiB pieces", 4'194'304, repeat(16'384, 256), 86},
        {"1 GiB in 64 KiB pieces", 1ull << 30, repeat(65'536, 16'384), 101},
        {"one piece", 2'000'000, {2'000'000}, 1},
        {"no announced length", 0, repeat(65'536, 64), 0},
        {"a short tail still ends at 100", 1'000'001, {1'000'000, 1}, 2},
    };
    for (const auto& c : cases) {
        ProgressThinner thinner(c.total);
        std::vector<float> announced;
        for (auto piece : c.pieces)
            if (auto p = thinner.add(piece))
                announced.push_back(*p);
        EXPECT_EQ(announced.size(), c.events) << c.name;
        // The final pair is left out of the spacing check: in the short-tail case 1,000,000 of
        // 1,000,001 bytes is already 99.9999, and the one-byte tail still brings an announcement
        // at 100.
        for (std::size_t i = 1; i + 1 < announced.size(); ++i)
            EXPECT_GE(announced[i] - announced[i - 1], 1.0f) << c.name << " event " << i;
        if (!announced.empty()) {
            EXPECT_EQ(announced.back(), 100.0f) << c.name;
        }
        EXPECT_LE(announced.size(), 101u) << c.name;
    }
}

TEST(DownloadProgress, SixtyFourPiecesAreAnnouncedAtEachStep) {
    ProgressThinner thinner(4'194'304);
    for (int k = 1; k <= 64; ++k) {
        const auto p = thinner.add(65'536);
        ASSERT_TRUE(p) << k;
        // 1.5625 is 25/16, exact in binary, so k times it is exact for every k up to 64, where it
        // reaches 100.
        EXPECT_EQ(*p, 1.5625f * static_cast<float>(k)) << k;
    }
    EXPECT_EQ(thinner.downloaded(), 4'194'304u);
}

TEST(DownloadProgress, JsonKeysAndPercentageForms) {
    const struct {
        float percentage;
        const char* text;
    } cases[] = {{100.0f, "100.0"},
                 {20.0f, "20.0"},
                 {1.5625f, "1.5625"},
                 {100.0f / 3.0f, "33.333332"},
                 {0.0f, "0.0"}};
    for (const auto& c : cases) {
        // Whole values keep a trailing .0, and a third prints in its float form 33.333332.
        const auto j = to_json({7, 4'194'304, 65'536, c.percentage});
        EXPECT_EQ(j.dump(), std::string(R"({"model_id":7,"total":4194304,"downloaded":65536,)") +
                                R"("percentage":)" + c.text + "}");
    }
    // The full unsigned and signed ranges survive.
    const auto j = to_json({-2'147'483'647 - 1, 18'446'744'073'709'551'615ull, 0, 0.0f});
    EXPECT_EQ(j["model_id"].get<std::int64_t>(), -2'147'483'648);
    EXPECT_EQ(j["total"].get<std::uint64_t>(), 18'446'744'073'709'551'615ull);
}
