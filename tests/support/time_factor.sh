#!/usr/bin/env bash
# Prints how many times longer than on a quiet 8-core machine the tests' time limits should be
# here: a whole number, at least 1, from the cores this run may use and the load already on
# them. OMBREVIA_TEST_TIME_FACTOR, when set, is taken as it is.
set -euo pipefail
if [[ -n ${OMBREVIA_TEST_TIME_FACTOR:-} ]]; then
  if [[ ! $OMBREVIA_TEST_TIME_FACTOR =~ ^[1-9][0-9]*$ ]]; then
    echo "OMBREVIA_TEST_TIME_FACTOR must be a whole number from 1 up, not '$OMBREVIA_TEST_TIME_FACTOR'" >&2
    exit 1
  fi
  echo "$OMBREVIA_TEST_TIME_FACTOR"
  exit 0
fi
cores=$(nproc)
read -r load _ </proc/loadavg
awk -v cores="$cores" -v load="$load" 'BEGIN {
  f = int((8 + load) / cores + 0.5)
  print (f < 1 ? 1 : f)
}'
