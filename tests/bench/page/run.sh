#!/usr/bin/env bash
# Builds the application and the trivial-page shell, then runs the page benchmark in a network
# and process namespace of its own (tests/support/in_own_namespace.sh): it uses the engine port,
# and the application's stop routine ends every owner of that port, which must never reach
# another process on this machine.
# usage: tests/bench/page/run.sh [build folder] [page_bench.py options, e.g. --runs 7]
#        (default build folder: build/ of the repository; configured with the tests on)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake --build "$build" --target ombrevia trivial_page_app -j"${BENCH_JOBS:-4}"
exec "$root/tests/support/in_own_namespace.sh" python3 "$root/tests/bench/page/page_bench.py" \
  --app "$build/bin/ombrevia" --trivial "$build/bin/trivial_page_app" "$@"
