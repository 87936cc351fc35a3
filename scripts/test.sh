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
# Read before the build adds its own load: how much longer than on a quiet 8-core machine the
# tests' time limits are here.
OMBREVIA_TEST_TIME_FACTOR=$(bash tests/support/time_factor.sh)
export OMBREVIA_TEST_TIME_FACTOR
echo "test: time limits x$OMBREVIA_TEST_TIME_FACTOR ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"

# Each stage's time, printed at the end.
stages=()
stage_start=$SECONDS
stage_done() {
  stages+=("$1 $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}

bash scripts/setup.sh
stage_done "set-up"
bash scripts/build.sh
stage_done "build"

status=0
bystanders="$(mktemp -d)"
trap 'python3 tests/support/bystanders.py end "$bystanders"; rm -rf "$bystanders"' EXIT
python3 tests/support/bystanders.py start "$bystanders" || status=1

(cd ui && npm test --silent) || status=1
stage_done "page tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" \
  --timeout $((300 * OMBREVIA_TEST_TIME_FACTOR)) || status=1
stage_done "native tests"

# The window's tests once more, against a build with AddressSanitizer and UBSan. WebKit then
# takes its memory from the system allocator (Malloc=1), so that a block of its that we free or
# read wrongly is caught where it happens. Leaks are not looked for: GTK keeps much until exit.
if [ ! -f build-sanitized/CMakeCache.txt ]; then
  cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBREVIA_SANITIZE=address,undefined -DOMBREVIA_PAGE_FROM=build
fi
cmake --build build-sanitized -j"$(nproc)" --target ombrevia bridge_roundtrip shell_window_tests
stage_done "sanitized build"
# The sanitizers make every step about twice as slow.
env Malloc=1 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  OMBREVIA_TEST_TIME_FACTOR=$((2 * OMBREVIA_TEST_TIME_FACTOR)) \
  ctest --test-dir build-sanitized -R '^(e2e_.*|ShellWindow)$' --output-on-failure \
    -j"$(nproc)" || status=1
stage_done "sanitized window tests"
# The Debian package, installed, started and removed again.
bash tests/package/install_test.sh build || status=1
stage_done "package test"

python3 tests/support/bystanders.py check "$bystanders" || status=1
printf 'test: %s\n' "${stages[@]}"
exit $status
