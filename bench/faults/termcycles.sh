#!/usr/bin/env bash
# Start -> TERM cycles at random moments (also right after TERM and INT are
# blocked, before the manager is ready): status 0, "Terminating" last, no
# child left.
#
#   bench/faults/termcycles.sh [--cycles N] [--seed S] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
bench_fault_setup "$@"
exec timeout --signal=TERM 2h python3 bench/faults/termcycles.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${BENCH_ARGS[@]}"
