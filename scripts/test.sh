#!/usr/bin/env bash
# Installs the dependencies, builds the given preset (release by default) and
# runs every test of it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 600
