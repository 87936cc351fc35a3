#pragma once
// Reaps a child that was just killed without letting it hold up the caller: a process stuck in
// the kernel (uninterruptible sleep, or held by a tracer) may not be reapable for a long time.
#include <chrono>
#include <optional>

#include "platform/child_process.hpp"

namespace ombrevia::platform {

// A killed or ended child is normally reaped within milliseconds; this is what callers give it.
inline constexpr std::chrono::milliseconds kReapWait{2000};

// Waits at most limit; a child still not reaped by then is left to a detached thread of its own
// that waits as long as it takes. Its wait status when reaped here (-1 when it was already
// reaped), otherwise nullopt.
std::optional<int> reap_within(ChildProcess child, std::chrono::milliseconds limit);

} // namespace ombrevia::platform
