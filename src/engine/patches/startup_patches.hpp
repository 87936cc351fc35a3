#pragma once
// Before every engine start: rewrites a few sources of the VLM and ParlerTTS extensions and
// of the installed parler_tts package so their nodes work on this machine. Each patch runs
// only while its marker is missing and announces itself as an "engine-stdout" line. Never
// fails: whatever stands in the way is skipped.
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrevia {

class AppHandle;

// The two extensions' folders under "custom_nodes". The caller has them from the sources
// table, which this room does not see.
struct PatchedExtensions {
    std::string_view vlm_nodes;
    std::string_view parler_tts;
};

// Looks for the VLM patch script in "scripts" beside the running executable.
void apply_startup_patches(AppHandle& app, const std::string& root,
                           const PatchedExtensions& extensions);

// The same with the folder that holds "scripts/patch_vlm.py"; the empty path means the
// current working folder.
void apply_startup_patches(AppHandle& app, const std::string& root,
                           const PatchedExtensions& extensions,
                           const std::filesystem::path& program_folder);

} // namespace ombrevia
