#pragma once
// Waits for a launched engine to open its port: Running and a WebSocket relay at the first
// answer, Error after the last failed probe if the start is still pending.
#include <chrono>

#include "engine/engine_manager.hpp"

namespace ombrevia {

class AppHandle;

struct HealthCheckPacing {
    int probes = 61;
    std::chrono::milliseconds pause{1000};
};

// Starts the check as a task on the runtime's io_context and returns at once.
void run_health_check(AppHandle& app, SharedCell<EngineStatus> status,
                      HealthCheckPacing pacing = {});

} // namespace ombrevia
