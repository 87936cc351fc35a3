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
    const auto root = engine_root(state.comfyui_path->value);
    if (!root)
        return Err{root.error()};
    if (names_no_path(root->path().native()))
        return {}; // no database lies below a root that names no folder
    const std::array<fs::path, 2> databases = {root->user() / "comfyui.db",
                                               root->comfyui() / "comfyui.db"};
    for (const auto& database : databases)
        if (path_exists(database))
            ::unlink(database.c_str());
    return {};
}

} // namespace ombrevia
