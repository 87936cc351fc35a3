#include "commands/engine_cleanup_on_close.hpp"

#include <utility>

#include "engine/state/engine_endpoint.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/child_reaping.hpp"
#include "platform/port_owners.hpp"

namespace ombrevia {

void on_window_destroyed(EngineManager& state) {
    std::lock_guard lock(state.process->mutex);
    std::optional<EngineProcess> engine = std::exchange(state.process->value, std::nullopt);
    if (!engine)
        return;
    engine->launch->end();
    engine->child.kill();
    platform::stop_port_owners(kEnginePort);
    // Reaped rather than left a zombie, but never at the cost of holding up the window's close.
    platform::reap_within(std::move(engine->child), platform::kReapWait);
}

} // namespace ombrevia
