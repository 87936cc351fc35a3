#include "engine/state/engine_manager.hpp"

#include "base/app_handle.hpp"
#include "base/event_names.hpp"
#include "engine/state/engine_root_path.hpp"
#include "engine/state/engine_root_sweep.hpp"

namespace ombrevia {

namespace {

// Under the status lock: the one place a change is announced.
void replace_status(AppHandle& app, Cell<EngineStatus>& status, EngineStatus value) {
    status.value = std::move(value);
    app.emit(std::string(events::kEngineStatusChanged), to_json(status.value));
}

} // namespace

void set_engine_status(AppHandle& app, Cell<EngineStatus>& status, EngineStatus value) {
    std::lock_guard lock(status.mutex);
    replace_status(app, status, std::move(value));
}

bool set_engine_status_if(AppHandle& app, Cell<EngineStatus>& status,
                          const EngineStatusChange& change) {
    std::lock_guard lock(status.mutex);
    std::optional<EngineStatus> next = change(status.value);
    if (!next)
        return false;
    replace_status(app, status, std::move(*next));
    return true;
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
