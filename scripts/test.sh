#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's tests, then the native ones (unit,
# integration and the real window under a virtual display), then the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
(cd ui && npm test --silent) || status=1

ctest_cmd=(ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300)
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" "${ctest_cmd[@]}" || status=1
else
  "${ctest_cmd[@]}" || status=1
fi
# The Debian package, installed, started and removed again (after ctest: it uses the engine port).
bash tests/package/install_test.sh build || status=1
exit $status
