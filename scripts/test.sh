#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's tests, then the native ones (unit,
# integration and the real window under a virtual display), the window's tests again against a
# build with sanitizers, then the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
(cd ui && npm test --silent) || status=1

display_run() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
  else
    "$@"
  fi
}
display_run ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 || status=1

# The window's tests once more, against a build with AddressSanitizer and UBSan. WebKit then
# takes its memory from the system allocator (Malloc=1), so that a block of its that we free or
# read wrongly is caught where it happens. Leaks are not looked for: GTK keeps much until exit.
if [ ! -f build-sanitized/CMakeCache.txt ]; then
  cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBREVIA_SANITIZE=address,undefined
fi
cmake --build build-sanitized -j"$(nproc)" --target ombrevia bridge_roundtrip shell_window_tests
display_run env Malloc=1 ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitized -R '^(e2e_.*|ShellWindow)$' --output-on-failure \
    -j"$(nproc)" --timeout 600 || status=1
# The Debian package, installed, started and removed again (after ctest: it uses the engine port).
bash tests/package/install_test.sh build || status=1
exit $status
