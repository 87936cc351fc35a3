/*
 * Sends one line as the kEngineStdout event, with the line as its payload.
 */
#include "engine/state/engine_lines.hpp"

#include "base/app_handle.hpp"
#include "base/event_names.hpp"

namespace ombrevia {

void emit_engine_stdout(AppHandle& app, const std::string& line) {
    app.emit(std::string(events::kEngineStdout), line);
}

} // namespace ombrevia
