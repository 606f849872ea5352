#!/usr/bin/env bash
# Whole-process benchmarks of the agent beside its peers, in one invocation:
# relaunch latency (vs supervisord and a bare posix_spawn loop), stop latency
# (vs supervisorctl stop all), memory and idle CPU with 8 and 200 children (vs
# supervisord), start-up, and HTTP throughput of the configuration and status
# endpoints (vs nginx serving a static JSON of the same size). Prints one
# table; medians over --runs runs.
#
#   bench/run.sh [--binary PATH] [--build-dir DIR] [options of quendorbench.py]
#     --runs N            runs per measurement (3)
#     --relaunches N      relaunches per run of the agent and the floor (1000)
#     --sup-relaunches N  relaunches of supervisord, ~1 s each (60)
#     --idle-seconds N    idle window for the CPU reading (60)
#     --http-seconds N    length of one wrk run (10)
#     --only LIST         relaunch,stop,memory,startup,http
#     --json FILE         raw figures
#
# Installs what it needs from Debian (supervisor, nginx-light, wrk) with
# apt-get when missing, builds the agent in build/bench unless --binary is
# given, and builds its small C/C++ helpers with gcc/g++ into that directory.
# Everything runs on loopback; the server side is pinned to CPUs 0-3 and wrk
# to CPUs 4-7 (--server-cpus, --client-cpus).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

binary=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary="$2"; shift 2 ;;
    --build-dir) BENCH_BUILD_DIR="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

bench_install_peers
bench_build "$binary"

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'), Debian $(cat /etc/debian_version)" >&2
python3 bench/quendorbench.py --binary "$BENCH_BINARY" --demo-service "$BENCH_DEMO_SERVICE" \
  --child "$BENCH_HELPERS/benchchild" --spawnfloor "$BENCH_HELPERS/spawnfloor" "${args[@]}"
