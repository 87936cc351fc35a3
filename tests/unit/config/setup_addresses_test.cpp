/*
 * Checks setup_addresses_from_environment. With no OMBREVIA_ variables it yields the public
 * defaults pinned in the outside-source table, and each address variable replaces its own field.
 * The digest and engine-tree variables replace the table's values, but an empty value keeps the
 * table's. pinned_extensions turns the addresses into five rows of folder, repository, commit and
 * digest. CleanEnvironment unsets every variable on construction and destruction, so each test
 * starts and ends without them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/outside_sources.hpp"
#include "config/setup_addresses.hpp"
#include "engine/setup/extension_installer.hpp"

using namespace ombrevia;

namespace {

// The address variables; each replaces one field of SetupAddresses.
constexpr const char* kVariables[] = {
    "OMBREVIA_RELEASE_DOWNLOAD_URL",        "OMBREVIA_VLM_NODES_REPO_URL",
    "OMBREVIA_PARLER_TTS_REPO_URL",         "OMBREVIA_ANIMATEDIFF_REPO_URL",
    "OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL", "OMBREVIA_TRIPOSR_REPO_URL",
    "OMBREVIA_CPU_WHEEL_INDEX_URL",         "OMBREVIA_ENGINE_SOURCE_URL",
    "OMBREVIA_TORCH_CPU_INDEX_URL",         "OMBREVIA_TORCH_CUDA_INDEX_URL"};
// Engine digest first, then the five extension digests in pinned_extensions order. The digest test
// relies on this order by pairing extension i with entry i + 1.
constexpr const char* kDigestVariables[] = {
    "OMBREVIA_ENGINE_SOURCE_DIGEST",      "OMBREVIA_VLM_NODES_DIGEST",
    "OMBREVIA_PARLER_TTS_DIGEST",         "OMBREVIA_ANIMATEDIFF_DIGEST",
    "OMBREVIA_VIDEO_HELPER_SUITE_DIGEST", "OMBREVIA_TRIPOSR_DIGEST"};
constexpr const char* kTreeVariable = "OMBREVIA_ENGINE_SOURCE_TREE";

// setenv changes the whole process, so clearing on both ends keeps one test's values from leaking
// into the next.
struct CleanEnvironment {
    CleanEnvironment() { clear(); }
    ~CleanEnvironment() { clear(); }
    static void clear() {
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const char* name : kDigestVariables)
            ::unsetenv(name);
        ::unsetenv(kTreeVariable);
    }
};

// Text after the last slash of an address, used here as the repository name.
std::string last_part(const std::string& url) {
    return url.substr(url.rfind('/') + 1);
}

} // namespace

TEST(SetupAddresses, PublicDefaultsNameThePinnedVersions) {
    CleanEnvironment env;
    const auto a = setup_addresses_from_environment();
    // The release the patches were made for, never "latest".
    EXPECT_EQ(a.release_download,
              "https://github.com/comfyanonymous/ComfyUI/releases/download/v0.3.64/");
    EXPECT_TRUE(a.cpu_wheel_index.starts_with("https://"));
    // A pinned commit, so every setup gets the same engine, checked by the commit's tree; no
    // digest of it is known.
    EXPECT_EQ(a.engine_source, "https://github.com/comfyanonymous/ComfyUI/archive/"
                               "a125cd84b054a57729b5eecab930ca9408719832.tar.gz");
    EXPECT_EQ(a.engine_source_tree, "bc8ceee3be4464fef05ec4009cf28ecc8839a8ea");
    // A default-constructed SetupAddresses already holds the pinned tree, so the check exists even
    // without reading the environment.
    EXPECT_EQ(SetupAddresses{}.engine_source_tree, a.engine_source_tree);
    EXPECT_EQ(a.engine_source_digest, std::nullopt);
    EXPECT_EQ(a.torch_cpu_index, "https://download.pytorch.org/whl/cpu");
    EXPECT_EQ(a.torch_cuda_index, "https://download.pytorch.org/whl/cu128");
    const auto extensions = pinned_extensions(a);
    ASSERT_EQ(extensions.size(), 5u);
    const std::vector<std::vector<std::string>> expected{
        {"ComfyUI_VLM_nodes", "ComfyUI_VLM_nodes", "1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3"},
        {"ComfyUI_ParlerTTS", "ComfyUI_ParlerTTS", "7cb901bd53a42e505f62a4546b11458e9f73af2d"},
        {"ComfyUI-AnimateDiff-Evolved", "ComfyUI-AnimateDiff-Evolved",
         "90fb1331201a4b29488089e4fbffc0d82cc6d0a9"},
        {"ComfyUI-VideoHelperSuite", "ComfyUI-VideoHelperSuite",
         "08e8df15db24da292d4b7f943c460dc2ab442b24"},
        {"ComfyUI-TripoSR", "ComfyUI-Flowty-TripoSR", "a0c94ac60a7cc062604f61aeeea6d0d493521de3"}};
    // Each extension's digest equals the table row at the same index, and the repository's last
    // part may differ from the folder, as in the last row.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(extensions[i].folder, expected[i][0]);
        EXPECT_TRUE(extensions[i].repo_url.starts_with("https://github.com/"));
        EXPECT_EQ(last_part(extensions[i].repo_url), expected[i][1]);
        EXPECT_EQ(extensions[i].commit, expected[i][2]);
        EXPECT_EQ(extensions[i].digest, std::string(extension_sources()[i].digest));
        // Fetched at the commit, not a branch head.
        EXPECT_EQ(commit_archive_address(extensions[i].repo_url, extensions[i].commit),
                  extensions[i].repo_url + "/archive/" + expected[i][2] + ".zip");
    }
}

TEST(SetupAddresses, EachCanBeOverridden) {
    CleanEnvironment env;
    // Each variable gets a distinct address ending in its own name, so a field read from the wrong
    // variable shows up.
    for (const char* name : kVariables)
        ::setenv(name, (std::string("http://127.0.0.1:9/") + name).c_str(), 1);
    const auto a = setup_addresses_from_environment();
    // The release folder gains a trailing slash when the given value lacks one, while repository
    // and index addresses are kept as given.
    EXPECT_EQ(a.release_download, "http://127.0.0.1:9/OMBREVIA_RELEASE_DOWNLOAD_URL/");
    EXPECT_EQ(a.vlm_nodes_repo, "http://127.0.0.1:9/OMBREVIA_VLM_NODES_REPO_URL");
    EXPECT_EQ(a.parler_tts_repo, "http://127.0.0.1:9/OMBREVIA_PARLER_TTS_REPO_URL");
    EXPECT_EQ(a.animatediff_repo, "http://127.0.0.1:9/OMBREVIA_ANIMATEDIFF_REPO_URL");
    EXPECT_EQ(a.video_helper_repo, "http://127.0.0.1:9/OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL");
    EXPECT_EQ(a.triposr_repo, "http://127.0.0.1:9/OMBREVIA_TRIPOSR_REPO_URL");
    EXPECT_EQ(a.cpu_wheel_index, "http://127.0.0.1:9/OMBREVIA_CPU_WHEEL_INDEX_URL");
    EXPECT_EQ(a.engine_source, "http://127.0.0.1:9/OMBREVIA_ENGINE_SOURCE_URL");
    EXPECT_EQ(a.torch_cpu_index, "http://127.0.0.1:9/OMBREVIA_TORCH_CPU_INDEX_URL");
    EXPECT_EQ(a.torch_cuda_index, "http://127.0.0.1:9/OMBREVIA_TORCH_CUDA_INDEX_URL");
    ::setenv("OMBREVIA_RELEASE_DOWNLOAD_URL", "http://h/d/", 1);
    // A value already ending in a slash gets no second one.
    EXPECT_EQ(setup_addresses_from_environment().release_download, "http://h/d/");
}

// A test's own archives carry digests of their own; an empty variable keeps the table's.
TEST(SetupAddresses, DigestsCanBeReplacedButNotTakenAway) {
    // Each digest variable is set to its own name, so a field taken from the wrong variable shows
    // up.
    CleanEnvironment env;
    for (const char* name : kDigestVariables)
        ::setenv(name, name, 1);
    auto a = setup_addresses_from_environment();
    EXPECT_EQ(a.engine_source_digest, "OMBREVIA_ENGINE_SOURCE_DIGEST");
    const auto extensions = pinned_extensions(a);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(extensions[i].digest, std::string(kDigestVariables[i + 1]));
    // An empty value counts as unset: the engine digest goes back to none, and each extension goes
    // back to its table digest.
    for (const char* name : kDigestVariables)
        ::setenv(name, "", 1);
    a = setup_addresses_from_environment();
    EXPECT_EQ(a.engine_source_digest, std::nullopt);
    EXPECT_EQ(pinned_extensions(a)[0].digest, std::string(kVlmNodes.digest));
    EXPECT_EQ(pinned_extensions(a)[4].digest, std::string(kTripoSr.digest));
}

// A test's own release carries a tree of its own; the check itself is never taken away.
TEST(SetupAddresses, TheEngineTreeCanBeReplacedButNotTakenAway) {
    // A different tree id in the variable replaces the default one.
    CleanEnvironment env;
    ::setenv(kTreeVariable, "35c49283e280305398243539cdb0f746e3b8d886", 1);
    EXPECT_EQ(setup_addresses_from_environment().engine_source_tree,
              "35c49283e280305398243539cdb0f746e3b8d886");
    ::setenv(kTreeVariable, "", 1);
    // Emptying the variable restores kEngineSource.tree rather than leaving the engine without a
    // tree to check.
    EXPECT_EQ(setup_addresses_from_environment().engine_source_tree, kEngineSource.tree);
}
