#pragma once
#include "base/result.hpp"

namespace ombrevia {

struct EngineManager;

// Removes the engine's database files ("ComfyUI/user/comfyui.db", then "ComfyUI/comfyui.db").
// Only a missing root fails; a file that cannot be removed stays.
Result<void> reset_comfyui_db(EngineManager& state);

} // namespace ombrevia
