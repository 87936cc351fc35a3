/*
 * Builds the "fs" plug-in from its name alone, adding no operation.
 */
#include "shell/plugins/fs/fs_plugin.hpp"

namespace ombrevia::shell {

Plugin fs_plugin() {
    return Plugin("fs");
}

} // namespace ombrevia::shell
