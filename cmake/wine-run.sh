#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh WINE PREFIX PROGRAM [ARGS...]
# The Wine prefix is created once (about 20 s) and then reused; concurrent
# first runs wait for the one that creates it. Wine's own diagnostics are
# off, and no display is used.
set -euo pipefail
wine="$1" prefix="$2"
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$(dirname "$prefix")"
if [ ! -f "$prefix/.quendor-ready" ]; then
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.quendor-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    server="$(dirname "$wine")/wineserver"
    [ -x "$server" ] || server=wineserver
    "$server" -w 2>/dev/null || true
    touch "$prefix/.quendor-ready"
  fi
  exec 9>&-
fi
exec "$wine" "$@"
