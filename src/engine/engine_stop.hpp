#pragma once
// Ends the engine: the process tree this run launched, every interpreter of the managed install
// and every owner of the engine port; then Stopped, without an event.
#include "lib/result.hpp"

namespace ombrevia {

struct EngineManager;

// Never fails; each clean-up step's failure is ignored.
Result<void> kill_comfyui_processes(EngineManager& state);

Result<void> stop_comfyui(EngineManager& state);

} // namespace ombrevia
