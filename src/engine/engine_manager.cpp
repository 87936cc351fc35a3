/*
 * Reads and writes the engine status and the stored ComfyUI path, each under its own cell's mutex;
 * a status change is emitted as engine-status-changed while that lock is still held.
 */
#include "engine/engine_manager.hpp"

#include "lib/app_handle.hpp"

namespace ombrevia {

void set_engine_status(AppHandle& app, Cell<EngineStatus>& status, EngineStatus value) {
    std::lock_guard lock(status.mutex);
    status.value = std::move(value);
    app.emit("engine-status-changed", to_json(status.value));
}

EngineStatus get_engine_status(EngineManager& state) {
    std::lock_guard lock(state.status->mutex);
    return state.status->value;
}

void update_comfyui_path(EngineManager& state, std::string path) {
    std::lock_guard lock(state.comfyui_path->mutex);
    state.comfyui_path->value = std::move(path);
}

} // namespace ombrevia
