#pragma once
// Waits for a launched engine to open its port: Running and a WebSocket relay (unless one runs)
// at the first answer, Error after the last failed probe if the start is still pending. After
// that Error it goes on probing at a slower pace while its launch lasts, and an engine that
// answers then is Running after all. Once its launch has ended (the engine exited, was stopped
// or replaced) it ends at once and reports nothing more.
#include <chrono>
#include <memory>

#include "engine/state/engine_manager.hpp"

namespace ombrevia {

class AppHandle;

struct HealthCheckPacing {
    int probes = 61;
    std::chrono::milliseconds pause{1000};
    // Between the probes after the Error.
    std::chrono::milliseconds late_pause{5000};
};

// Starts the check as a task on the runtime's io_context and returns at once; it keeps the
// state's status cell and relay slot. Without a launch record it probes on whatever happens to
// the engine, and stops at its verdict.
void run_health_check(AppHandle& app, EngineManager& state, HealthCheckPacing pacing = {},
                      std::shared_ptr<LaunchRecord> launch = nullptr);

} // namespace ombrevia
