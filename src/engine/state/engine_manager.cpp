#include "engine/state/engine_manager.hpp"

#include "base/app_handle.hpp"
#include "engine/state/engine_root_path.hpp"
#include "engine/state/engine_root_sweep.hpp"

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

void update_comfyui_path(EngineManager& state, std::string given) {
    // Made absolute once, here, so that every run, cache and child names the same folders
    // whatever its own working folder.
    std::string path = absolute_root(given).string();
    // What a killed run left in the model folders goes once this run knows where they are.
    if (state.partial_files->first_sweep_of(path))
        sweep_engine_root(path);
    std::lock_guard lock(state.comfyui_path->mutex);
    state.comfyui_path->value = std::move(path);
}

Result<EngineRoot> engine_root(const std::optional<std::string>& stored) {
    if (!stored)
        return Err{"ComfyUI path not set"};
    return EngineRoot(*stored);
}

Result<EngineRoot> engine_root(EngineManager& state) {
    std::optional<std::string> stored;
    {
        std::lock_guard lock(state.comfyui_path->mutex);
        stored = state.comfyui_path->value;
    }
    return engine_root(stored);
}

} // namespace ombrevia
