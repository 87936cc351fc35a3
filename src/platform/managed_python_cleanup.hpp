#pragma once
// Ends every interpreter of the managed engine install, whoever started it.
#include <string_view>

namespace ombrevia::platform {

// A process named python* whose executable path holds "managed_comfyui" in any letter case.
// An interpreter started through a link reports the link's target as its executable, so the
// path it was started by counts as well.
bool is_managed_python(std::string_view name, std::string_view executable,
                       std::string_view started_as);

// Forcibly stops every such process (never this one) and waits, bounded, until they are gone.
void stop_managed_pythons();

} // namespace ombrevia::platform
