#pragma once
// Brings the engine up: ends what still runs, adopts a server that already answers on the
// engine port (Ready) or launches ComfyUI from the known root (Starting) and leaves the rest to
// the health check.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine/process/health_check.hpp"
#include "engine/setup/gpu_detection.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

struct StartOptions {
    StartOptions() = default;
    StartOptions(HealthCheckPacing pacing, std::optional<Result<GpuInfo>> adapter = std::nullopt)
        : health(pacing), gpu(std::move(adapter)) {}

    HealthCheckPacing health;
    // The adapter answer to build the launch line from; without one the adapters are queried.
    std::optional<Result<GpuInfo>> gpu;
};

// Success means the engine was adopted or its process created; whether it comes up is told
// later by the status events.
Result<void> start_comfyui(AppHandle& app, EngineManager& state,
                           std::optional<std::string> start_args, const StartOptions& options = {});

} // namespace ombrevia
