#pragma once
// How many threads the web process paints the page's tiles with on the GPU.
namespace ombrevia::shell {

// One, unless the environment already names a number. WebKit's default on four cores or more is
// two, and each keeps a GL context with Skia caches of its own, which a software GL holds in the
// web process's heap: about 20 MiB at idle for this page. Its repaints are small; what the GPU
// thread leaves, WebKit's CPU painting threads take. Call before the first web view exists, while
// no other thread reads the environment; the web process inherits it.
void limit_gpu_painting_threads();

} // namespace ombrevia::shell
