#!/usr/bin/env bash
# 2,000 idle connections held open while a child crashes: the child is
# relaunched at once and a status request is still answered.
#
#   bench/faults/fdflood.sh [--connections N] [--limit N] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 2h python3 bench/faults/fdflood.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${BENCH_ARGS[@]}"
