# Shared by bench/run.sh and bench/faults/*.sh (sourced, from the top of the
# work tree): installing the peers, building the agent and the helpers.

BENCH_BUILD_DIR="${BENCH_BUILD_DIR:-build/bench}"

# The peers and load generator, from Debian; nothing is done when they are
# present already. Daemons are not started by the packages (policy-rc.d on
# container images; supervisord and nginx are run here in the foreground).
bench_install_peers() {
  local missing=()
  command -v supervisord >/dev/null || missing+=(supervisor)
  command -v nginx >/dev/null || missing+=(nginx-light)
  command -v wrk >/dev/null || missing+=(wrk)
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "bench: installing ${missing[*]} (apt-get install -y --no-install-recommends supervisor nginx-light wrk)" >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends supervisor nginx-light wrk >/dev/null ||
      { DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq >/dev/null &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends supervisor nginx-light wrk >/dev/null; }
  fi
  command -v python3 >/dev/null || { echo "bench: python3 is needed" >&2; return 1; }
}

# Sets BENCH_BINARY, BENCH_DEMO_SERVICE and BENCH_HELPERS. Without a binary
# given, builds the agent and the stand-in service in $BENCH_BUILD_DIR.
bench_build() {
  local given="${1:-}"
  if [ -z "$given" ]; then
    if [ ! -f "$BENCH_BUILD_DIR/build.ninja" ]; then
      cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$BENCH_BUILD_DIR" --target quendor quendor-demo-service -j 4 >/dev/null
    BENCH_BINARY="$(realpath "$BENCH_BUILD_DIR/quendor")"
  else
    BENCH_BINARY="$(realpath "$given")"
    [ -x "$BENCH_BINARY" ] || { echo "bench: no agent binary at $given" >&2; return 1; }
    [ -x "$BENCH_BUILD_DIR/quendor-demo-service" ] ||
      cmake --build "$BENCH_BUILD_DIR" --target quendor-demo-service -j 4 >/dev/null
  fi
  BENCH_DEMO_SERVICE="$(realpath "$(dirname "$BENCH_BINARY")/quendor-demo-service")"
  [ -x "$BENCH_DEMO_SERVICE" ] || BENCH_DEMO_SERVICE="$(realpath "$BENCH_BUILD_DIR/quendor-demo-service")"
  BENCH_HELPERS="$(realpath "$BENCH_BUILD_DIR")/bench-helpers"
  mkdir -p "$BENCH_HELPERS"
  # Static, so that the dynamic loader does not weigh on the relaunch figures.
  gcc -O2 -Wall -static -o "$BENCH_HELPERS/benchchild" bench/helpers/benchchild.c
  gcc -O2 -Wall -o "$BENCH_HELPERS/spawnfloor" bench/helpers/spawnfloor.c
  g++ -std=c++20 -O2 -Wall -Wextra -pthread -o "$BENCH_HELPERS/faultserver" bench/helpers/faultserver.cpp
}

# The common part of the fault scripts: takes "--binary PATH" out of the
# arguments (the agent to use instead of building one), runs bench_build and
# leaves the other arguments in BENCH_ARGS for the script's Python part.
bench_fault_setup() {
  local binary=""
  BENCH_ARGS=()
  while [ $# -gt 0 ]; do
    case "$1" in --binary) binary="$2"; shift 2 ;; *) BENCH_ARGS+=("$1"); shift ;; esac
  done
  bench_build "$binary"
}
