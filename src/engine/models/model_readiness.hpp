#pragma once
// Whether the models of the music, voice, video and 3D features are on disk. Only the file
// system is asked; none of the checks fails.
namespace ombrevia {

struct EngineManager;

bool check_voice_model_ready(EngineManager& state);
bool check_music_model_ready(EngineManager& state);
bool check_three_d_model_ready(EngineManager& state);
// Also brings a motion module found elsewhere into its home folder first.
bool check_video_model_ready(EngineManager& state);

} // namespace ombrevia
