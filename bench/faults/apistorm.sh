#!/usr/bin/env bash
# 16 concurrent API clients (start, stop, restart, repair, status) for N
# seconds (default 60) while children exit at random: every request answered,
# final state as the last request per service, no process left.
#
#   bench/faults/apistorm.sh [--seconds N] [--clients N] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 2h python3 bench/faults/apistorm.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${BENCH_ARGS[@]}"
