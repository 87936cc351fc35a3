/*
 * Checks the page compiled into the binary through serve_asset: "/" serves the HTML skeleton,
 * exactly one script bundle exists under /assets/ and the skeleton names it, script_hash is the
 * quoted base64 SHA-256 of that bundle, and a path with no entry falls back to the skeleton.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "assets/asset_server.hpp"

using namespace ombrevia::assets;

namespace {

std::string sha256_base64(const std::vector<unsigned char>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    // Base64 takes 4 characters for every 3 bytes, rounded up: a 32-byte digest gives 4 * 11 = 44
    // characters.
    std::string out(4 * ((len + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len));
    return out;
}

// The page that ships: its skeleton, bundle and style sheet, and the digest of the bundle.
TEST(EmbeddedPage, ServesTheBuiltPageWithTheBundleDigest) {
    const EmbeddedAssets& assets = embedded_assets();
    auto skeleton = serve_asset(assets, "/");
    ASSERT_TRUE(skeleton.ok()) << skeleton.error();
    EXPECT_EQ(skeleton->mime_type, "text/html");
    const std::string html(skeleton->bytes.begin(), skeleton->bytes.end());
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);

    std::string bundle_path;
    int scripts = 0;
    for (const auto& entry : assets.entries) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js")) {
            bundle_path = std::string(entry.path);
            ++scripts;
        }
    }
    // The digest check below relies on exactly one bundle; with several, bundle_path would only
    // hold the last.
    ASSERT_EQ(scripts, 1);
    EXPECT_NE(html.find(bundle_path), std::string::npos) << "skeleton names the bundle";
    auto bundle = serve_asset(assets, bundle_path);
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(bundle->mime_type, "text/javascript");
    EXPECT_EQ(assets.script_hash, "'sha256-" + sha256_base64(bundle->bytes) + "'");
    // 53 characters: "'sha256-" (8), the 44 base64 characters and the closing quote.
    EXPECT_EQ(assets.script_hash.size(), 53u);

    auto tab = serve_asset(assets, "/some/tab");
    ASSERT_TRUE(tab.ok());
    // An unknown route is answered with the skeleton, and the reply's path names the file actually
    // served.
    EXPECT_EQ(tab->path, "/index.html");
}

} // namespace
