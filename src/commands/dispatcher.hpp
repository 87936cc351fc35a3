#pragma once
#include "calls/invocation.hpp"

namespace ombrevia {

class AppHandle;
class HistoryCache;
struct EngineManager;

// Routes one of the 30 command names to its body; inline commands run on the calling thread
// (in the window, the command worker, which runs them one at a time), task commands on the
// shared runtime. Returns false for an unknown name, leaving the invocation unanswered so the
// bridge can answer "Command {} not found". A known command is answered exactly once, also
// when it throws or its task cannot start.
// history is the session's history store; without one each history command reads the file.
bool dispatch_invoke(AppHandle& app, EngineManager& state, Invocation& invocation,
                     HistoryCache* history = nullptr);

} // namespace ombrevia
