#!/usr/bin/env bash
# Checks examples/systemd/quendor.service with systemd-analyze verify (no
# running systemd needed). The unit names the installed agent under
# /opt/quendor; the check points those paths at a copy of the built binary
# (given as $1, or build/release/quendor).
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/release/quendor}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/opt/quendor/bin"
cp "$binary" "$work/opt/quendor/bin/quendor"
sed "s|/opt/quendor|$work/opt/quendor|g" examples/systemd/quendor.service > "$work/quendor.service"
out="$(systemd-analyze verify "$work/quendor.service" 2>&1)" || { echo "$out" >&2; exit 1; }
# verify also reports problems of the host's own units; only ours count.
if grep -q "quendor.service" <<<"$out"; then echo "$out" >&2; exit 1; fi
echo "examples/systemd/quendor.service: verified"
