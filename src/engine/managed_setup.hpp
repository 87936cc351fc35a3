#pragma once
#include <string>

#include "lib/result.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

// Installs the managed engine when needed and stores its root; its root on success.
Result<std::string> ensure_managed_comfyui(AppHandle& app, EngineManager& state);

} // namespace ombrevia
