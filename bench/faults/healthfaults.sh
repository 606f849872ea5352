#!/usr/bin/env bash
# Health endpoints that never answer, drip one byte a second or close at
# once (bench/helpers/faultserver.cpp): FAILED within the bounds, the healthy
# services still OK.
#
#   bench/faults/healthfaults.sh [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
binary=""; args=()
while [ $# -gt 0 ]; do
  case "$1" in --binary) binary="$2"; shift 2 ;; *) args+=("$1"); shift ;; esac
done
bench_build "$binary"
exec timeout --signal=TERM 10m python3 bench/faults/healthfaults.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" --demo-service "$BENCH_DEMO_SERVICE" \
  --faultserver "$BENCH_HELPERS/faultserver" "${args[@]}"
