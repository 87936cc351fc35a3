/*
 * Tells whether each feature's model files are present. It tries the engine tree first, then the
 * engine's own Hugging Face hub, then the user's hub where that applies. The voice and music
 * checks fall back to the user's hub even when no engine root is known. The 3D and video checks
 * need a root, and both answer true outright in mock mode. Only the video check changes the disk,
 * by relocating the motion module before it measures sizes.
 */
#include "engine/models/model_readiness.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/models/model_places.hpp"
#include "engine/models/motion_module.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/mock_switch.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVoiceModelFolder = "models--parler-tts--parler-tts-mini-v1";
// This is a prefix rather than a full name: every hub folder starting with it is searched, so more
// than one such folder may count.
constexpr std::string_view kMusicModelPrefix = "models--cvssp--audioldm2";

// Every entry of hub whose name begins with the music model's prefix, searched in listing
// order.
bool music_snapshot_in(const fs::path& hub) {
    std::error_code ec;
    fs::directory_iterator it(hub, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(kMusicModelPrefix) &&
            snapshot_holds(it->path(), "model_index.json"))
            return true;
    }
    return false;
}

} // namespace

bool check_voice_model_ready(EngineManager& state, std::string_view voice_extension) {
    if (const auto root = engine_root(state)) {
        const std::array<fs::path, 2> places = {
            root->custom_nodes() / voice_extension / "models" / "parler-tts--parler-tts-mini-v1" /
                "config.json",
            root->models() / "parler_tts" / "parler-tts-mini-v1" / "config.json"};
        for (const auto& place : places)
            if (path_exists(place))
                return true;
        // A hub folder counts only when one of its snapshots holds config.json; the folder
        // existing alone is not enough.
        if (snapshot_holds(engine_hub_folder(*root) / kVoiceModelFolder, "config.json"))
            return true;
    }
    const auto user_hub = user_hub_folder();
    return user_hub && snapshot_holds(*user_hub / kVoiceModelFolder, "config.json");
}

bool check_music_model_ready(EngineManager& state) {
    if (const auto root = engine_root(state)) {
        if (path_exists(root->models() / "LLavacheckpoints" / "files_for_audioldm2" /
                        "model_index.json"))
            return true;
        if (music_snapshot_in(engine_hub_folder(*root)))
            return true;
    }
    const auto user_hub = user_hub_folder();
    return user_hub && music_snapshot_in(*user_hub);
}

bool check_three_d_model_ready(EngineManager& state, std::string_view three_d_extension) {
    if (is_mock_mode())
        return true;
    const auto root = engine_root(state);
    if (!root)
        return false;
    const std::array<fs::path, 3> places = {root->models() / "checkpoints" / "triposr.ckpt",
                                            root->custom_nodes() / three_d_extension / "models" /
                                                "triposr.ckpt",
                                            root->models() / "triposr" / "triposr.ckpt"};
    for (const auto& place : places)
        if (path_exists(place))
            return true;
    return false;
}

bool check_video_model_ready(EngineManager& state, std::string_view motion_extension) {
    if (is_mock_mode())
        return true;
    const auto root = engine_root(state);
    if (!root)
        return false;
    const fs::path models = root->models();
    // Both parts must exceed 10,485,760 bytes. A file of that size or smaller, or one that cannot
    // be stat'ed, leaves the check false.
    const bool checkpoint =
        larger_than(models / "checkpoints" / "realisticVisionV60B1_v51VAE.safetensors",
                    kSmallestVideoModelSize);
    // Relocation runs before the size check, so a module fetched into the animate_diff folder or
    // the extension's models is found at its home in this same call. state.partial_files notes any
    // copy in progress.
    relocate_motion_module(models, root->custom_nodes() / motion_extension, *state.partial_files);
    const bool motion_module = larger_than(motion_module_home(models), kSmallestVideoModelSize);
    return checkpoint && motion_module;
}

} // namespace ombrevia
