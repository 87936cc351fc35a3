#!/usr/bin/env bash
# Builds and runs the bridge benchmark under a virtual display, with a throw-away home folder.
# usage: tests/bench/bridge/run.sh [build folder]   (default: build/ of the repository)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target bridge_bench -j4
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/bridge_bench"
