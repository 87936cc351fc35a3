#pragma once

namespace ombrevia {

struct EngineManager;

// When the main window is gone: end the engine process this run started, then everything that
// still owns the engine port. With no stored child nothing runs.
void on_window_destroyed(EngineManager& state);

} // namespace ombrevia
