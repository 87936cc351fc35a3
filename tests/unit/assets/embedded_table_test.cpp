/*
 * Compares the compiled asset table with the fixture dist folder read straight from disk. Every
 * entry's stored data must brotli-decode to that file's bytes, the entry paths must match the
 * folder's files one for one, find must return each entry's own address and nothing for near-miss
 * paths, and script_hash must be the digest of the fixture bundle.
 */
#include "assets/embedded_assets.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>

#include "assets/brotli_decode.hpp"
#include "fixture_files.hpp"

namespace ombrevia::assets {
namespace {

std::string expected_digest(const std::vector<unsigned char>& script) {
    // 32 bytes is the size of a SHA-256 digest.
    unsigned char digest[32];
    unsigned int size = 0;
    // EVP_Digest returns 1 on success.
    EXPECT_EQ(EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr), 1);
    // 44 base64 characters for 32 bytes, plus the terminating NUL that EVP_EncodeBlock writes.
    unsigned char base64[45];
    EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

TEST(EmbeddedTable, HoldsEveryFileOfTheFolderAndNothingElse) {
    const EmbeddedAssets& table = embedded_assets();
    std::vector<std::string> paths;
    for (const AssetEntry& entry : table.entries) {
        paths.emplace_back(entry.path);
        Result<std::vector<unsigned char>> decoded = brotli_decode({entry.data, entry.size});
        ASSERT_TRUE(decoded.ok()) << entry.path << ": " << decoded.error();
        EXPECT_EQ(*decoded, testing::fixture_bytes(entry.path)) << entry.path;
    }
    // Table order is not assumed; sorting makes the comparison with the already sorted fixture
    // list order-free while a duplicate path still shows as a mismatch.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, testing::fixture_request_paths());
}

TEST(EmbeddedTable, FindsEachEntryAtItsOwnSlot) {
    const EmbeddedAssets& table = embedded_assets();
    for (const AssetEntry& entry : table.entries) {
        // Compares addresses, so a lookup that lands on another entry, even one with equal
        // content, fails.
        EXPECT_EQ(table.find(entry.path), &entry) << entry.path;
    }
}

TEST(EmbeddedTable, MatchesPathsExactly) {
    // Near misses: empty, the bare root, a missing leading slash, a shorter extension, other case,
    // a trailing slash, and a missing extension.
    for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                             "/assets/index-abc12345", "/missing"}) {
        EXPECT_EQ(embedded_assets().find(path), nullptr) << path;
    }
}

TEST(EmbeddedTable, StoresTheDigestOfTheScriptBundle) {
    const std::string digest(embedded_assets().script_hash);
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_EQ(digest, expected_digest(testing::fixture_bytes("/assets/index-abc12345.js")));
}

} // namespace
} // namespace ombrevia::assets
