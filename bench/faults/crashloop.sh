#!/usr/bin/env bash
# One child that exits at once, relaunched by the agent for N minutes
# (default 10): no zombie, descriptors and threads back to baseline, RSS
# growth <= 2 MiB, status API p99 <= 200 ms throughout, log folder bounded.
#
#   bench/faults/crashloop.sh [--minutes N] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 4h python3 bench/faults/crashloop.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${BENCH_ARGS[@]}"
