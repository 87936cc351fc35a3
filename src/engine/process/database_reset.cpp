#include "engine/process/database_reset.hpp"

#include <array>
#include <filesystem>
#include <unistd.h>

#include "engine/models/model_places.hpp"
#include "engine/state/engine_manager.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

Result<void> reset_comfyui_db(EngineManager& state) {
    namespace fs = std::filesystem;
    // Held for the whole file work, so the root cannot change under it.
    std::lock_guard lock(state.comfyui_path->mutex);
    if (!state.comfyui_path->value)
        return Err{"ComfyUI path not set"};
    if (names_no_path(*state.comfyui_path->value))
        return {}; // no database lies below a root that names no folder
    const fs::path engine = fs::path(*state.comfyui_path->value) / "ComfyUI";
    const std::array<fs::path, 2> databases = {engine / "user" / "comfyui.db",
                                               engine / "comfyui.db"};
    for (const auto& database : databases)
        if (path_exists(database))
            ::unlink(database.c_str());
    return {};
}

} // namespace ombrevia
