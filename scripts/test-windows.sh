#!/usr/bin/env bash
# The Windows cross build and its tests under Wine: installs what it needs,
# configures and builds the windows preset (quendor.exe and the test
# programs; the compiled dependencies are built once into
# build/windows-deps) and runs the tests through Wine (one Wine prefix per
# build folder, build/windows/wineprefix, made by the first test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
start=$(date +%s)
cmake --preset windows
cmake --build --preset windows
ctest --preset windows --timeout 300
echo "windows step: $(( $(date +%s) - start )) s"
