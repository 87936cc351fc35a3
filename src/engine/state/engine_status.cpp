/*
 * Maps each engine status kind to its JSON form; only the error kind carries its message along.
 */
#include "engine/state/engine_status.hpp"

namespace ombrevia {

nlohmann::json to_json(const EngineStatus& status) {
    switch (status.kind) {
    case EngineStatus::Kind::Stopped:
        return "Stopped";
    case EngineStatus::Kind::Starting:
        return "Starting";
    case EngineStatus::Kind::Running:
        return "Running";
    case EngineStatus::Kind::Ready:
        return "Ready";
    case EngineStatus::Kind::Error:
        return nlohmann::json{{"Error", status.message}};
    }
    // Falls back to JSON null for a kind value outside the five enumerators.
    return nullptr;
}

} // namespace ombrevia
