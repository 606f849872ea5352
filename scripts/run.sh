#!/usr/bin/env bash
# Builds the agent (release preset) and runs it in the foreground on a copy of
# the demo installation in examples/demo: the working directory is its bin/,
# the configuration ../conf/qv/, the log ../logs/quendor.log. Ctrl-C (INT) or
# TERM stops it in order. Arguments are passed to the agent (-Dkey=value).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$(pwd)"
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
demo="$(mktemp -d "${TMPDIR:-/tmp}/quendor-demo-XXXXXX")"
cp -R examples/demo/. "$demo/"
mkdir -p "$demo/logs"
echo "Demo installation: $demo (log: $demo/logs/quendor.log)"
cd "$demo/bin"
exec "$src/build/release/quendor" "$@"
