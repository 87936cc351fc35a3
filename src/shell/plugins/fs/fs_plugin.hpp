#pragma once
// The file-system plug-in. The page reads and writes no file through it and its scope is
// empty, so each of its granted operations answers that it is not available.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

Plugin fs_plugin();

} // namespace ombrevia::shell
