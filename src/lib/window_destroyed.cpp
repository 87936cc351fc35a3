/*
 * On window destruction, takes the engine process out of shared state under its lock, ends it, and
 * frees the engine port.
 */
#include "lib/window_destroyed.hpp"

#include "engine/engine_endpoint.hpp"
#include "engine/engine_manager.hpp"
#include "platform/port_owners.hpp"

namespace ombrevia {

void on_window_destroyed(EngineManager& state) {
    std::lock_guard lock(state.process->mutex);
    std::optional<EngineProcess> engine = std::move(state.process->value);
    // A moved-from optional stays engaged, so this reset is what marks the state empty.
    state.process->value.reset();
    if (!engine)
        return;
    engine->launch->end();
    (void)engine->child.kill();
    platform::stop_port_owners(kEnginePort);
}

} // namespace ombrevia
