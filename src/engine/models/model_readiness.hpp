#pragma once
// Whether the models of the music, voice, video and 3D features are on disk. Only the file
// system is asked; none of the checks fails. An extension passed is its folder under
// "custom_nodes", where its model may sit too; the caller has it from the sources table,
// which this room does not see.
#include <string_view>

namespace ombrevia {

struct EngineManager;

bool check_voice_model_ready(EngineManager& state, std::string_view voice_extension);
bool check_music_model_ready(EngineManager& state);
bool check_three_d_model_ready(EngineManager& state, std::string_view three_d_extension);
// Also brings a motion module found elsewhere into its home folder first.
bool check_video_model_ready(EngineManager& state, std::string_view motion_extension);

} // namespace ombrevia
