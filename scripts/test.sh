#!/usr/bin/env bash
# Installs the dependencies, builds the given preset (release by default;
# asan, tsan) and runs every test of it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
case "$preset" in
  asan) export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" ;;
esac
ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 900
bash scripts/check-systemd-unit.sh "build/$preset/quendor"
