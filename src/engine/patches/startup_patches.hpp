#pragma once
// Before every engine start: rewrites a few sources of the VLM and ParlerTTS extensions and
// of the installed parler_tts package so their nodes work on this machine. Each patch runs
// only while its marker is missing and announces itself as an "engine-stdout" line. Never
// fails: whatever stands in the way is skipped.
#include <filesystem>
#include <string>

namespace ombrevia {

class AppHandle;

// Looks for the VLM patch script in "scripts" beside the running executable.
void apply_startup_patches(AppHandle& app, const std::string& root);

// The same with the folder that holds "scripts/patch_vlm.py"; the empty path means the
// current working folder.
void apply_startup_patches(AppHandle& app, const std::string& root,
                           const std::filesystem::path& program_folder);

} // namespace ombrevia
