#pragma once
// The video feature's motion module belongs in "models/animatediff_models"; copies fetched to
// other places are brought home before the video check looks.
#include <cstdint>
#include <filesystem>

namespace ombrevia {

class PartialFiles;

inline constexpr std::uint64_t kSmallestVideoModelSize = 10'485'760;
inline constexpr const char* kMotionModuleName = "v3_sd15_mm.ckpt";

// "{models}/animatediff_models/v3_sd15_mm.ckpt".
std::filesystem::path motion_module_home(const std::filesystem::path& models);

// When the home holds no large motion module, moves the first large one found elsewhere there
// ("models/animate_diff", then the models of the extension, whose folder is given), copying
// it when it cannot be moved, by way of a partial file noted in live. Never fails: a failed
// move or copy leaves things as they were.
void relocate_motion_module(const std::filesystem::path& models,
                            const std::filesystem::path& extension, PartialFiles& live);

} // namespace ombrevia
