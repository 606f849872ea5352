#!/usr/bin/env bash
# Start -> TERM cycles at random moments (also right after TERM and INT are
# blocked, before the manager is ready): status 0, "Terminating" last, no
# child left.
#
#   bench/faults/termcycles.sh [--cycles N] [--seed S] [--binary PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/common.sh
binary=""; args=()
while [ $# -gt 0 ]; do
  case "$1" in --binary) binary="$2"; shift 2 ;; *) args+=("$1"); shift ;; esac
done
bench_build "$binary"
exec timeout --signal=TERM 2h python3 bench/faults/termcycles.py --binary "$BENCH_BINARY" \
  --child "$BENCH_HELPERS/benchchild" "${args[@]}"
