#include "engine/state/engine_lines.hpp"

#include "base/app_handle.hpp"

namespace ombrevia {

void emit_engine_stdout(AppHandle& app, const std::string& line) {
    app.emit("engine-stdout", line);
}

} // namespace ombrevia
