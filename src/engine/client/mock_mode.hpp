#pragma once
// Canned answers that let the page run end to end with no engine, no models and no network,
// given while mock mode is on (engine/state/mock_switch.hpp).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ombrevia {

class AppHandle;

inline constexpr std::string_view kMockPromptId = "mock-prompt-123";

// The minimal glTF document {"asset":{"version":"2.0"}}, labelled application/json.
inline constexpr std::string_view kMockModelDataUrl =
    "data:application/json;base64,eyJhc3NldCI6eyJ2ZXJzaW9uIjoiMi4wIn19";

// 176 bytes that begin like an MP4 file (an ftyp box of brand isom, then moov with mvhd and
// the start of a trak): a truncated header, not a playable video.
inline constexpr std::string_view kMockVideoDataUrl =
    "data:video/mp4;base64,"
    "AAAAIGZ0eXBpc29tAAACAGlzb21pc28yYXZjMW1wNDEAAAI9bW9vdgAAAGxtdmhkAAAAAAAAAAAAAAAAAAAD6AAA"
    "A+gAAQAAAQAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAgAAAcl0cmFrAAAAXHRraGQAAAADAAAAAAAAAAA=";

// {promptId: {"outputs": {"9": {"images": [...], "gifs": [...], "mesh": [...]}}}}
nlohmann::ordered_json mock_history(std::string_view prompt_id);

// The model data URL for a name ending in ".gltf" or ".glb" (exact case), else the video.
std::string_view mock_image_data_url(std::string_view filename);

// The three progress messages, in order.
nlohmann::ordered_json mock_progress_message(int index, std::string_view prompt_id);

// Sends the three messages as "comfyui-ws-message" 0.5 s, 1.0 s and 1.5 s from now, on the
// runtime's timers; returns at once.
void run_mock_progress(AppHandle& app, std::string prompt_id);

} // namespace ombrevia
