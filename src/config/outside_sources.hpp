#pragma once
// Everything the program downloads and then runs, each pinned to the version it was made to
// fit: where it comes from, which version, the folder its archive unpacks to and what that
// folder is checked against once unpacked: the digest of its content (tree_digest) or git's id
// of its tree (git_tree_id). The one place that names them. Where each is fetched from is
// configuration (setup_addresses), with these as the defaults.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace ombrevia {

enum class SourceKind {
    engine_source,    // the engine's source release, which the Linux setup builds on
    portable_archive, // the Windows portable release, one archive per kind of adapter
    extension,        // a custom-node pack, installed under "custom_nodes"
};

struct OutsideSource {
    SourceKind kind;
    // An extension: its folder under "custom_nodes"; a portable archive: its asset file name.
    std::string_view name;
    std::string_view repository;
    std::string_view tag; // the release; empty for an extension, which is fetched by commit
    std::string_view commit;
    std::string_view top_folder;
    std::string_view digest; // of the top folder's content; empty where none is known
    std::string_view tree;   // git's id of the top folder's tree; empty where none is known
};

inline constexpr std::array<OutsideSource, 8> kOutsideSources{{
    {.kind = SourceKind::engine_source,
     .name = "ComfyUI",
     .repository = "https://github.com/comfyanonymous/ComfyUI",
     .tag = "v0.3.64",
     .commit = "a125cd84b054a57729b5eecab930ca9408719832",
     .top_folder = "ComfyUI-a125cd84b054a57729b5eecab930ca9408719832",
     .digest = "",
     // The commit's own tree (git rev-parse a125cd84^{tree}), which its archive unpacks to:
     // the release has no export attributes, links or submodules.
     .tree = "bc8ceee3be4464fef05ec4009cf28ecc8839a8ea"},
    {.kind = SourceKind::portable_archive,
     .name = "ComfyUI_windows_portable_nvidia.7z",
     .repository = "https://github.com/comfyanonymous/ComfyUI",
     .tag = "v0.3.64",
     .commit = "a125cd84b054a57729b5eecab930ca9408719832",
     .top_folder = "ComfyUI_windows_portable",
     .digest = "",
     .tree = ""},
    {.kind = SourceKind::portable_archive,
     .name = "ComfyUI_windows_portable_cpu.7z",
     .repository = "https://github.com/comfyanonymous/ComfyUI",
     .tag = "v0.3.64",
     .commit = "a125cd84b054a57729b5eecab930ca9408719832",
     .top_folder = "ComfyUI_windows_portable",
     .digest = "",
     .tree = ""},
    // The extensions in their order of installation. The music pack as of 2025-02-13: its
    // later rewrite has none of the start-up patches' anchors and keeps its model elsewhere.
    {.kind = SourceKind::extension,
     .name = "ComfyUI_VLM_nodes",
     .repository = "https://github.com/gokayfem/ComfyUI_VLM_nodes",
     .tag = "",
     .commit = "1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3",
     .top_folder = "ComfyUI_VLM_nodes-1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3",
     .digest = "f5d3a1bfec3ad49588d6e97ec65f4a74381a2f7ae88d436a8853864869fc8448",
     .tree = ""},
    {.kind = SourceKind::extension,
     .name = "ComfyUI_ParlerTTS",
     .repository = "https://github.com/smthemex/ComfyUI_ParlerTTS",
     .tag = "",
     .commit = "7cb901bd53a42e505f62a4546b11458e9f73af2d",
     .top_folder = "ComfyUI_ParlerTTS-7cb901bd53a42e505f62a4546b11458e9f73af2d",
     .digest = "58400e05dae4228c2c1313017e609685115ca6e07e8e4527550a72200dca4174",
     .tree = ""},
    // The last versions before the engine's release, which register the video graph's nodes.
    {.kind = SourceKind::extension,
     .name = "ComfyUI-AnimateDiff-Evolved",
     .repository = "https://github.com/Kosinkadink/ComfyUI-AnimateDiff-Evolved",
     .tag = "",
     .commit = "90fb1331201a4b29488089e4fbffc0d82cc6d0a9",
     .top_folder = "ComfyUI-AnimateDiff-Evolved-90fb1331201a4b29488089e4fbffc0d82cc6d0a9",
     .digest = "d5f3073676e7f8b9c3ad8996ac13b179486ed0218889a860dcd4955b8f335be3",
     .tree = ""},
    {.kind = SourceKind::extension,
     .name = "ComfyUI-VideoHelperSuite",
     .repository = "https://github.com/Kosinkadink/ComfyUI-VideoHelperSuite",
     .tag = "",
     .commit = "08e8df15db24da292d4b7f943c460dc2ab442b24",
     .top_folder = "ComfyUI-VideoHelperSuite-08e8df15db24da292d4b7f943c460dc2ab442b24",
     .digest = "a9075a67fa1cef2ba12c0d37a5e2e96b71364d599a11be81cd8e5ee17c5c6305",
     .tree = ""},
    {.kind = SourceKind::extension,
     .name = "ComfyUI-TripoSR",
     .repository = "https://github.com/flowtyone/ComfyUI-Flowty-TripoSR",
     .tag = "",
     .commit = "a0c94ac60a7cc062604f61aeeea6d0d493521de3",
     .top_folder = "ComfyUI-Flowty-TripoSR-a0c94ac60a7cc062604f61aeeea6d0d493521de3",
     .digest = "b4c5af3f4e509166e72f74f94032ac3565a677db1461252e707fa3b1e3a636f9",
     .tree = ""},
}};

inline constexpr const OutsideSource& kEngineSource = kOutsideSources[0];
inline constexpr const OutsideSource& kPortableNvidia = kOutsideSources[1];
inline constexpr const OutsideSource& kPortableCpu = kOutsideSources[2];
inline constexpr const OutsideSource& kVlmNodes = kOutsideSources[3];
inline constexpr const OutsideSource& kParlerTts = kOutsideSources[4];
inline constexpr const OutsideSource& kAnimateDiff = kOutsideSources[5];
inline constexpr const OutsideSource& kVideoHelperSuite = kOutsideSources[6];
inline constexpr const OutsideSource& kTripoSr = kOutsideSources[7];

// The five extensions, in their order of installation.
inline constexpr std::span<const OutsideSource> extension_sources() {
    return std::span<const OutsideSource>(kOutsideSources).subspan(3);
}

// The commit as the log shows it: its first seven digits.
std::string short_commit(std::string_view commit);

// A repository address as it is compared and joined: without trailing "/".
std::string_view without_trailing_slashes(std::string_view repository);

// "{repository}/archive/{commit}.zip", trailing "/" of the repository removed.
std::string commit_archive_address(std::string_view repository, std::string_view commit);

// The engine's source release at its commit, as a .tar.gz.
std::string engine_source_address();

// The folder the portable archives are downloaded from: the pinned release, never "latest".
std::string portable_release_folder();

} // namespace ombrevia
