#!/usr/bin/env bash
# Builds and runs every benchmark (engine, client, download, bridge, flood, page, user) and prints one
# line per measure: its name, min/median/max over the runs, the comparison measured in the same
# run, the goal and whether it was met (the bridge benchmark prints its own lines). Each
# benchmark's whole output is kept in a log folder, named at the end.
# usage: tests/bench/run.sh [build folder] [--compare BIN]
#   build folder  default: build/ of the repository, configured with the tests on
#   --compare BIN another build of the application, measured by the page benchmark in the same
#                 run; its lines say "compared:"
#   BENCH_QUICK=1 fewer and smaller rounds of the page benchmarks, for developers
#   BENCH_SESSION_RUNS=N  image runs of the long session (default 200; the issue's 1000)
# All of them run in a network and process namespace of their own, with a /tmp of its own
# (tests/support/in_own_namespace.sh): the engine and page benchmarks use the engine port, and
# the stop routine ends every owner of that port. The build folder may be anywhere, /tmp too.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

usage() {
  sed -n '2,11s/^# \{0,1\}//p' "$0"
  exit "${1:-0}"
}

build="$root/build"
compare=""
inside=""
while (($#)); do
  case "$1" in
    --compare) [[ $# -ge 2 ]] || usage 2; compare="$2"; shift 2 ;;
    --compare=*) compare="${1#--compare=}"; shift ;;
    --in-namespace) inside="$2"; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(realpath "$build")"
if [[ -n $compare ]]; then
  compare="$(realpath "$compare")"
  [[ -x $compare ]] || { echo "no program at $compare" >&2; exit 2; }
fi

# The lines of a measure: "...: met", "...: missed (+3 %)", "...; report only", "...: not judged".
measure='^[^[].*(: (met|missed|not judged)( \(.*\))?|; report only( \(.*\))?)$'

bench() {
  local name="$1"
  shift
  echo "== $name"
  local log="$inside/$name.log" code=0
  "$@" >"$log" 2>&1 || code=$?
  if [[ $name == bridge ]]; then
    # Its own lines, without its build's.
    grep -vE '^\[ *[0-9]+%\]' "$log" || true
  else
    grep -E "$measure|^FAIL|checks passed$|failed checks$" "$log" || true
  fi
  if ((code != 0)); then
    echo "$name FAILED (exit $code), the end of its other output:"
    grep -vE "$measure" "$log" | tail -n 30
    status=1
  fi
}

if [[ -n $inside ]]; then
  status=0
  started=$SECONDS
  bench engine "$build/bin/engine_bench"
  bench client "$build/bin/client_bench"
  # Its bodies go to the build folder's disk, both its own and curl's.
  mkdir -p "$inside/download"
  bench download "$build/bin/download_bench" "$inside/download"
  rm -rf "$inside/download"
  bench bridge bash "$root/tests/bench/bridge/run.sh" "$build"
  mkdir -p "$inside/flood-home"
  # A page listener slower than the relay, then a cheap one (the relay's own pace).
  for work in 20000 0; do
    bench "flood-$work" env HOME="$inside/flood-home" XDG_CACHE_HOME="$inside/flood-home/cache" \
      xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/flood_bench" "$work"
  done
  rm -rf "$inside/flood-home"
  page=(python3 "$root/tests/bench/page/page_bench.py" --app "$build/bin/ombrevia"
    --trivial "$build/bin/trivial_page_app")
  [[ -n $compare ]] && page+=(--compare "$compare")
  [[ ${BENCH_QUICK:-} == 1 ]] && page+=(--runs 2 --lines 2000 --messages 5000)
  bench page "${page[@]}"
  # What a user meets: rest, results, memory over results, histories, a long session, long lists.
  user=(python3 "$root/tests/bench/page/user_bench.py" --app "$build/bin/ombrevia"
    --trivial "$build/bin/trivial_page_app")
  [[ ${BENCH_QUICK:-} == 1 ]] && user+=(--quick)
  bench user "${user[@]}"
  echo "== $((SECONDS - started)) s; every output in $inside"
  exit $status
fi

logs="$build/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"
echo "== building in $build (log: $logs/build.log)"
if ! cmake --build "$build" --target ombrevia trivial_page_app engine_bench client_bench \
  download_bench bridge_bench flood_bench -j"${BENCH_JOBS:-4}" >"$logs/build.log" 2>&1; then
  tail -n 40 "$logs/build.log"
  exit 1
fi
args=("$build" --in-namespace "$logs")
[[ -n $compare ]] && args+=(--compare "$compare")
exec "$root/tests/support/in_own_namespace.sh" bash "$0" "${args[@]}"
