/*
 * Reads setup addresses from environment variables with public defaults, and checks the list of
 * managed extensions built from them. Every test clears the ten variables before and after it
 * runs, so one test's overrides cannot reach another.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/managed_setup.hpp"
#include "lib/setup_addresses.hpp"

using namespace ombrevia;

namespace {

// One variable per address. Each is set and cleared as a group in the tests below.
constexpr const char* kVariables[] = {
    "OMBREVIA_RELEASE_DOWNLOAD_URL",        "OMBREVIA_VLM_NODES_REPO_URL",
    "OMBREVIA_PARLER_TTS_REPO_URL",         "OMBREVIA_ANIMATEDIFF_REPO_URL",
    "OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL", "OMBREVIA_TRIPOSR_REPO_URL",
    "OMBREVIA_CPU_WHEEL_INDEX_URL",         "OMBREVIA_ENGINE_SOURCE_URL",
    "OMBREVIA_TORCH_CPU_INDEX_URL",         "OMBREVIA_TORCH_CUDA_INDEX_URL"};

// Unsets all the variables on construction and again on destruction. Defaults are then read even
// if the shell had set them, and nothing leaks past the test.
struct CleanEnvironment {
    CleanEnvironment() { clear(); }
    ~CleanEnvironment() { clear(); }
    static void clear() {
        for (const char* name : kVariables)
            ::unsetenv(name);
    }
};

// Returns the text after the last '/', or the whole url when it has none: rfind then gives npos,
// and npos + 1 wraps to 0.
std::string last_part(const std::string& url) {
    return url.substr(url.rfind('/') + 1);
}

} // namespace

TEST(SetupAddresses, PublicDefaultsNameTheRepositories) {
    CleanEnvironment env;
    const auto a = setup_addresses_from_environment();
    EXPECT_TRUE(a.release_download.starts_with("https://"));
    EXPECT_TRUE(a.release_download.ends_with("/releases/latest/download/"));
    EXPECT_TRUE(a.cpu_wheel_index.starts_with("https://"));
    // A pinned release, so every setup gets the same engine.
    EXPECT_EQ(a.engine_source,
              "https://github.com/comfyanonymous/ComfyUI/archive/refs/tags/v0.3.64.tar.gz");
    EXPECT_EQ(a.torch_cpu_index, "https://download.pytorch.org/whl/cpu");
    EXPECT_EQ(a.torch_cuda_index, "https://download.pytorch.org/whl/cu128");
    const auto extensions = managed_extensions(a);
    ASSERT_EQ(extensions.size(), 5u);
    // Each row holds the folder, the last part of the repository url and the branch, in the order
    // managed_extensions returns them. The last folder differs from its repository name.
    const std::vector<std::vector<std::string>> expected{
        {"ComfyUI_VLM_nodes", "ComfyUI_VLM_nodes", "main"},
        {"ComfyUI_ParlerTTS", "ComfyUI_ParlerTTS", "main"},
        {"ComfyUI-AnimateDiff-Evolved", "ComfyUI-AnimateDiff-Evolved", "main"},
        {"ComfyUI-VideoHelperSuite", "ComfyUI-VideoHelperSuite", "main"},
        {"ComfyUI-TripoSR", "ComfyUI-Flowty-TripoSR", "master"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(extensions[i].folder, expected[i][0]);
        EXPECT_TRUE(extensions[i].repo_url.starts_with("https://"));
        EXPECT_EQ(last_part(extensions[i].repo_url), expected[i][1]);
        EXPECT_EQ(extensions[i].branch, expected[i][2]);
    }
}

TEST(SetupAddresses, EachCanBeOverridden) {
    CleanEnvironment env;
    // Each variable is set to a url ending in its own name, so a value read from the wrong
    // variable shows up.
    for (const char* name : kVariables)
        ::setenv(name, (std::string("http://127.0.0.1:9/") + name).c_str(), 1);
    const auto a = setup_addresses_from_environment();
    // The release download address gains a trailing '/', which none of the other addresses do.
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
    EXPECT_EQ(setup_addresses_from_environment().release_download, "http://h/d/");
}
