#!/usr/bin/env bash
# Throughput and tail latency of the configuration endpoint: starts the built
# agent on a temporary installation with all four property files present and
# loads GET /auth-service/prod (the largest tree: every file is read, the
# database file four times, on each request) with wrk over loopback, with 1
# and with 64 connections.
#
#   bench/configserver.sh [path/to/quendor] [seconds per run, default 10]
#
# Without a path it uses build/release/quendor (cmake --preset release &&
# cmake --build --preset release --target quendor). Prints requests per
# second and the 99th percentile latency of each run. BENCH_PATH loads another
# document instead (BENCH_PATH=/events-service/prod: the database set alone).
set -euo pipefail
cd "$(dirname "$0")/.."

binary="$(realpath "${1:-build/release/quendor}")"
seconds="${2:-10}"
[ -x "$binary" ] || { echo "no agent binary at $binary (build it first)" >&2; exit 1; }
if ! command -v wrk >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

root="$(mktemp -d "${TMPDIR:-/tmp}/quendor-bench-XXXXXX")"
marker="quendor-bench-$$-$RANDOM"
agent=""
cleanup() {
  if [ -n "$agent" ] && kill -0 "$agent" 2>/dev/null; then
    kill -TERM "$agent" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$agent" 2>/dev/null || true
  fi
  # Children the agent could not stop in time (found by this run's marker).
  for pid in $(pgrep -f -- "$marker" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

# A port that was free a moment ago.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
        shuf -i 20000-60000 -n 1)"

mkdir -p "$root/bin" "$root/conf/qv" "$root/logs" "$root/props"
{
  echo "application:"
  echo "  properties:"
  echo "    db: ../props/dbusers.cfg"
  echo "    security: ../props/security.cfg"
  echo "    ports: ../props/ports.cfg"
  echo "    vr: ../props/visit-request-service.cfg"
  echo "  services:"
  # The managed services are harmless sleepers, stopped with the agent.
  for _ in 1 2 3 4 5 6 7 8; do
    echo "    - start-config:"
    echo "        command: /bin/sleep"
    echo "        args: \"100000 $marker\""
  done
} >"$root/conf/qv/bench.yaml"
cat >"$root/props/dbusers.cfg" <<'PROPS'
# Installation database settings
dbServerType=mysql
mysql.host=127.0.0.1
mysql.port=3306
mysql.database=tc
mysql.login=tc-user
mysql.pass=bench-password
auth-service.login=auth-user
auth-service.pass=auth-password
postgres.host=127.0.0.1
postgres.port=5432
PROPS
cat >"$root/props/security.cfg" <<'PROPS'
KeyStore.pkcs12.FilePath=C\\\:\\certs\\gateway.p12
KeyStore.pkcs12.Password=bench-keystore
REST.Mutualauth.Enabled=1
CRL.Enabled=0
CRL.FilePath=/etc/orbisk/crl.pem
PROPS
cat >"$root/props/ports.cfg" <<'PROPS'
RestApi.Gateway.Port=8443
RestApi.Gateway.UseTls=1
RestApi.Gateway.Enabled=1
PROPS
cat >"$root/props/visit-request-service.cfg" <<'PROPS'
visit-request-service.enabled=1
visit-request-service.port=8090
anonymous.auth.enabled=0
guest.password=guest
terminal.password=terminal
personal.data.processing.explanation=Personal data is processed for the visit only.
visit-request.approval.notify-guest=true
PROPS

(cd "$root/bin" && exec "$binary" "-Dhttp.port=$port" >"$root/stdout.txt" 2>&1) &
agent=$!

url="http://127.0.0.1:$port${BENCH_PATH:-/auth-service/prod}"
for _ in $(seq 1 200); do
  curl -fsS -o /dev/null "$url" 2>/dev/null && break
  kill -0 "$agent" 2>/dev/null || { echo "the agent ended:" >&2; cat "$root/stdout.txt" "$root/logs/quendor.log" >&2 || true; exit 1; }
  sleep 0.1
done
curl -fsS -o /dev/null "$url" || { echo "the endpoint does not answer" >&2; exit 1; }
echo "Answer: $(curl -fsS "$url" | head -c 200)..."

threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
run() {
  local connections="$1" t="$2" out
  out="$(wrk -t"$t" -c"$connections" -d"${seconds}s" --latency "$url")"
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  errors="$(awk '/Non-2xx|Socket errors/' <<<"$out")"
  printf '%-16s %12s req/s   p99 %s\n' "$connections connection(s)" "$rps" "$p99"
  [ -z "$errors" ] || echo "  $errors"
}
echo "GET ${BENCH_PATH:-/auth-service/prod}, ${seconds} s per run, agent $binary"
run 1 1
run 64 "$threads"
