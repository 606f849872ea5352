#!/usr/bin/env bash
# TERM while 8 API clients start, stop and restart services, one child
# ignoring TERM: status 0 within the stop's bounds, no child left.
#
#   bench/faults/termapi.sh [--cycles N] [--clients N] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 2h python3 bench/faults/termapi.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${BENCH_ARGS[@]}"
