#pragma once
// The Python packages the extension installer holds at one version, because the extensions'
// nodes break on later ones. The one place that names their versions.
#include <array>
#include <string>
#include <string_view>

namespace ombrevia {

struct PinnedPackage {
    std::string_view name; // as pip is given it
    std::string_view version;
};

inline constexpr std::array<PinnedPackage, 4> kPinnedPackages{{
    {.name = "transformers", .version = "4.46.1"},
    {.name = "tokenizers", .version = "0.20.3"},
    {.name = "huggingface-hub", .version = "0.26.2"},
    // The music and the voice nodes' pipelines; the music pack asks for at least this one.
    {.name = "diffusers", .version = "0.31.0"},
}};

inline constexpr const PinnedPackage& kTransformers = kPinnedPackages[0];
inline constexpr const PinnedPackage& kTokenizers = kPinnedPackages[1];
inline constexpr const PinnedPackage& kHuggingfaceHub = kPinnedPackages[2];
inline constexpr const PinnedPackage& kDiffusers = kPinnedPackages[3];

// "{name}=={version}", the requirement pip installs exactly.
std::string requirement(const PinnedPackage& package);

} // namespace ombrevia
