#pragma once
// A line of the engine's work that is not the engine's own output: set-up steps, installs and
// patches report to the page's console this way.
#include <string>

namespace ombrevia {

class AppHandle;

// One progress line to the page as an engine output line; nothing goes to the console.
void emit_engine_stdout(AppHandle& app, const std::string& line);

} // namespace ombrevia
