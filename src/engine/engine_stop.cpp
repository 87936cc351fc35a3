#include "engine/engine_stop.hpp"

#include "engine/engine_endpoint.hpp"
#include "engine/engine_manager.hpp"
#include "platform/managed_python_cleanup.hpp"
#include "platform/port_owners.hpp"
#include "platform/process_tree.hpp"

namespace ombrevia {

Result<void> kill_comfyui_processes(EngineManager& state) {
    {
        // Held until the tree is gone and the child reaped, so a window-destroyed clean-up
        // that comes meanwhile finds the cell empty rather than a half-ended process.
        std::lock_guard lock(state.process->mutex);
        std::optional<platform::ChildProcess> child = std::move(state.process->value);
        state.process->value.reset();
        if (child) {
            platform::kill_process_tree(child->pid());
            (void)child->kill();
            child->wait();
        }
    }
    platform::stop_managed_pythons();
    platform::stop_port_owners(kEnginePort);
    {
        std::lock_guard lock(state.status->mutex);
        state.status->value = EngineStatus::stopped();
    }
    return {};
}

Result<void> stop_comfyui(EngineManager& state) {
    return kill_comfyui_processes(state);
}

} // namespace ombrevia
