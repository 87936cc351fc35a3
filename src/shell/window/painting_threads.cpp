/*
 * Sets WebKit's GPU painting thread count to one, unless the environment already sets it.
 */
#include "shell/window/painting_threads.hpp"

#include <glib.h>

namespace ombrevia::shell {

void limit_gpu_painting_threads() {
    g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "1", FALSE);
}

} // namespace ombrevia::shell
