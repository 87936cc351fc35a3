#include "engine/process/engine_stop.hpp"

#include <utility>

#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/child_reaping.hpp"
#include "platform/managed_python_cleanup.hpp"
#include "platform/port_owners.hpp"
#include "platform/process_tree.hpp"

namespace ombrevia {

Result<void> kill_comfyui_processes(AppHandle& app, EngineManager& state) {
    {
        // Held until the tree is gone, so a window-destroyed clean-up that comes meanwhile
        // waits rather than letting the program end on a frozen, half-ended tree. Every wait
        // in here is bounded.
        std::lock_guard lock(state.process->mutex);
        std::optional<EngineProcess> engine = std::exchange(state.process->value, std::nullopt);
        if (engine) {
            // An intended end: its health check and exit watch fall silent.
            engine->launch->end();
            platform::kill_process_tree(engine->pid());
            engine->child.kill();
            platform::reap_within(std::move(engine->child), platform::kReapWait);
        }
    }
    platform::stop_managed_pythons();
    platform::stop_port_owners(kEnginePort);
    set_engine_status(app, *state.status, EngineStatus::stopped());
    return {};
}

Result<void> stop_comfyui(AppHandle& app, EngineManager& state) {
    return kill_comfyui_processes(app, state);
}

} // namespace ombrevia
