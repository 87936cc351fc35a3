#pragma once
// Ends the engine: the process tree this run launched, every interpreter of the managed install
// and every owner of the engine port; then Stopped, announced like every other change.
#include "base/result.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

// Never fails; each clean-up step's failure is ignored.
Result<void> kill_comfyui_processes(AppHandle& app, EngineManager& state);

Result<void> stop_comfyui(AppHandle& app, EngineManager& state);

} // namespace ombrevia
