#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's tests, then the native ones (unit,
# integration and the real window under virtual displays), the window's tests again against a
# build with sanitizers, then the installed package.
#
# Tests that bind the engine port, run the stop routine or end processes run each in a network
# and process namespace of its own (tests/support/in_own_namespace.sh), so they run beside each
# other and never reach this machine's programs. Two such programs stand by meanwhile, one
# listening on the engine port and one that the stop routine would take for the managed
# engine's interpreter: a run that ends either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
bystanders="$(mktemp -d)"
trap 'python3 tests/support/bystanders.py end "$bystanders"; rm -rf "$bystanders"' EXIT
python3 tests/support/bystanders.py start "$bystanders" || status=1

(cd ui && npm test --silent) || status=1
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 || status=1

# The window's tests once more, against a build with AddressSanitizer and UBSan. WebKit then
# takes its memory from the system allocator (Malloc=1), so that a block of its that we free or
# read wrongly is caught where it happens. Leaks are not looked for: GTK keeps much until exit.
if [ ! -f build-sanitized/CMakeCache.txt ]; then
  cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBREVIA_SANITIZE=address,undefined
fi
cmake --build build-sanitized -j"$(nproc)" --target ombrevia bridge_roundtrip shell_window_tests
env Malloc=1 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitized -R '^(e2e_.*|ShellWindow)$' --output-on-failure \
    -j"$(nproc)" --timeout 600 || status=1
# The Debian package, installed, started and removed again.
bash tests/package/install_test.sh build || status=1

python3 tests/support/bystanders.py check "$bystanders" || status=1
exit $status
