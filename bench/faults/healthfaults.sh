#!/usr/bin/env bash
# Health endpoints that never answer, drip one byte a second or close at
# once (bench/helpers/faultserver.cpp): FAILED within the bounds, the healthy
# services still OK.
#
#   bench/faults/healthfaults.sh [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 10m python3 bench/faults/healthfaults.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" --demo-service "$BENCH_DEMO_SERVICE" \
  --faultserver "$BENCH_HELPERS/faultserver" "${BENCH_ARGS[@]}"
