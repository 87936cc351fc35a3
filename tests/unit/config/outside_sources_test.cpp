/*
 * Checks the table of outside sources that setup fetches. Every row is pinned to a full commit,
 * and the engine source and two portable archives share one release. The extensions come in a
 * fixed order with both commit and digest, and addresses are built from those pins. Local helpers
 * test hex form and derive a repository's last part and an archive's top folder, so rows can be
 * checked against their own fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/outside_sources.hpp"
#include "engine/setup/gpu_detection.hpp"

using namespace ombrevia;

namespace {

// True only for exactly length lowercase hex digits, so uppercase fails; commits are checked at 40
// and digests at 64.
bool is_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string_view repository_name(std::string_view repository) {
    return repository.substr(repository.rfind('/') + 1);
}

// GitHub names the top folder of a commit's archive "{repository}-{commit}".
std::string archive_top_folder(const OutsideSource& source) {
    return std::string(repository_name(source.repository)) + "-" + std::string(source.commit);
}

} // namespace

// Names must be unique and repositories GitHub addresses without a trailing slash. Digests must be
// empty or 64 hex digits, and every row needs a top folder.
TEST(OutsideSources, EveryRowIsPinnedToACommit) {
    std::set<std::string_view> names;
    for (const auto& source : kOutsideSources) {
        EXPECT_TRUE(names.insert(source.name).second) << source.name;
        EXPECT_TRUE(source.repository.starts_with("https://github.com/")) << source.name;
        EXPECT_FALSE(source.repository.ends_with('/')) << source.name;
        EXPECT_TRUE(is_hex(source.commit, 40)) << source.name;
        EXPECT_TRUE(source.digest.empty() || is_hex(source.digest, 64)) << source.name;
        EXPECT_FALSE(source.top_folder.empty()) << source.name;
    }
}

TEST(OutsideSources, TheEngineAndItsPortableArchivesAreReleaseV0364) {
    for (const auto* source : {&kEngineSource, &kPortableNvidia, &kPortableCpu}) {
        EXPECT_EQ(source->tag, "v0.3.64") << source->name;
        // One release: the engine's own commit and repository.
        EXPECT_EQ(source->commit, kEngineSource.commit) << source->name;
        // All three rows point at the same engine repository.
        EXPECT_EQ(source->repository, "https://github.com/comfyanonymous/ComfyUI");
        // No digest of their content is known.
        EXPECT_EQ(source->digest, "") << source->name;
    }
    EXPECT_EQ(kEngineSource.kind, SourceKind::engine_source);
    EXPECT_EQ(kEngineSource.top_folder, archive_top_folder(kEngineSource));
    // The assets the adapter query chooses between.
    EXPECT_EQ(kPortableNvidia.name, choose_gpu("NVIDIA GeForce RTX 3060").recommended_asset);
    EXPECT_EQ(kPortableCpu.name, choose_gpu("AMD Radeon").recommended_asset);
    for (const auto* portable : {&kPortableNvidia, &kPortableCpu}) {
        EXPECT_EQ(portable->kind, SourceKind::portable_archive);
        // Both portable archives unpack into one fixed folder, unlike the engine source, whose top
        // folder follows the repository-commit pattern.
        EXPECT_EQ(portable->top_folder, "ComfyUI_windows_portable");
    }
}

// extension_sources returns the five rows in this order. In the last row the name differs from the
// repository's last part, so the two are checked separately. Extensions carry no tag, and their
// top folder is repository-commit.
TEST(OutsideSources, TheFiveExtensionsCarryCommitAndDigest) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"ComfyUI_VLM_nodes", "ComfyUI_VLM_nodes"},
        {"ComfyUI_ParlerTTS", "ComfyUI_ParlerTTS"},
        {"ComfyUI-AnimateDiff-Evolved", "ComfyUI-AnimateDiff-Evolved"},
        {"ComfyUI-VideoHelperSuite", "ComfyUI-VideoHelperSuite"},
        {"ComfyUI-TripoSR", "ComfyUI-Flowty-TripoSR"}};
    const auto extensions = extension_sources();
    ASSERT_EQ(extensions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = extensions[i];
        EXPECT_EQ(e.kind, SourceKind::extension);
        EXPECT_EQ(e.name, expected[i].first);
        EXPECT_EQ(repository_name(e.repository), expected[i].second);
        EXPECT_EQ(e.tag, "") << e.name;
        EXPECT_EQ(e.top_folder, archive_top_folder(e));
        EXPECT_TRUE(is_hex(e.commit, 40)) << e.name;
        EXPECT_TRUE(is_hex(e.digest, 64)) << e.name;
    }
    // The names the code uses are the rows they stand for.
    const std::vector<std::pair<const OutsideSource*, std::string_view>> named{
        {&kVlmNodes, "ComfyUI_VLM_nodes"},
        {&kParlerTts, "ComfyUI_ParlerTTS"},
        {&kAnimateDiff, "ComfyUI-AnimateDiff-Evolved"},
        {&kVideoHelperSuite, "ComfyUI-VideoHelperSuite"},
        {&kTripoSr, "ComfyUI-TripoSR"}};
    for (const auto& [source, name] : named)
        EXPECT_EQ(source->name, name);
}

TEST(OutsideSources, AddressesCarryThePin) {
    const std::string repository(kEngineSource.repository);
    EXPECT_EQ(engine_source_address(),
              repository + "/archive/" + std::string(kEngineSource.commit) + ".tar.gz");
    EXPECT_EQ(portable_release_folder(),
              repository + "/releases/download/" + std::string(kPortableCpu.tag) + "/");
    for (const char* repo :
         {"https://github.com/o/r", "https://github.com/o/r/", "https://github.com/o/r///"})
        EXPECT_EQ(commit_archive_address(repo, "0123abc"),
                  "https://github.com/o/r/archive/0123abc.zip");
    EXPECT_EQ(short_commit("0123456789abcdef0123456789abcdef01234567"), "0123456");
    for (const auto& e : extension_sources())
        EXPECT_EQ(short_commit(e.commit), e.commit.substr(0, 7)) << e.name;
}
