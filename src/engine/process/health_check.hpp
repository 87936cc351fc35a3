#pragma once
// Waits for a launched engine to open its port: Running and a WebSocket relay at the first
// answer, Error after the last failed probe if the start is still pending. Once its launch has
// ended (the engine exited, was stopped or replaced) it ends at once and reports nothing more.
#include <chrono>
#include <memory>

#include "engine/state/engine_manager.hpp"

namespace ombrevia {

class AppHandle;

struct HealthCheckPacing {
    int probes = 61;
    std::chrono::milliseconds pause{1000};
};

// Starts the check as a task on the runtime's io_context and returns at once. Without a launch
// record it probes on whatever happens to the engine.
void run_health_check(AppHandle& app, SharedCell<EngineStatus> status,
                      HealthCheckPacing pacing = {},
                      std::shared_ptr<LaunchRecord> launch = nullptr);

} // namespace ombrevia
