#pragma once
// Starts a child by fork and exec, for what the C library's spawn cannot ask for: the death
// signal that ends the child with this program.
#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "platform/process_spawn.hpp"
#include "platform/spawn_plan.hpp"

namespace ombrevia::platform {

// The same child as the C library's spawn would start for the request, failures with the
// system's error text, an exec failure included.
Result<ChildProcess> spawn_forked(const SpawnRequest& request, SpawnPlan plan);

} // namespace ombrevia::platform
