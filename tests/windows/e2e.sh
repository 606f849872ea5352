#!/usr/bin/env bash
# End-to-end run of quendor.exe under Wine on a temporary installation
# (bin/, conf/qv/, logs/), with qchild.exe as the managed children:
#   tests/windows/e2e.sh RUN BUILD_DIR api|ctrlc
# RUN is a wine-run.sh command line prefix (cmake/wine-run.sh WINE PREFIX).
# "api" checks, in this order: the management API and the configuration
# endpoint answer; a child that exits is relaunched at once; an API stop ends
# a child and its grandchild (Wine cannot deliver Ctrl-Break to a process
# group, so the stop falls to the job's forcible end after 10 s: a stand-in
# for the event a Windows child gets).
# "ctrlc" checks that Ctrl-C stops everything in order, ends with exit
# status 0 and "Terminating" last in the log. Wine 8's GenerateConsoleCtrlEvent
# has not been seen to reach a second process of a console, so the event is
# delivered as Wine delivers a Ctrl-C typed in a terminal: SIGINT to the
# agent's Wine process, which Wine turns into CTRL_C_EVENT for its console
# handlers.
set -uo pipefail
run=(${1:?wine-run command}) build="${2:?build dir}" mode="${3:?api or ctrlc}"
root="$(mktemp -d "${TMPDIR:-/tmp}/quendor-win-e2e.XXXXXX")"
port=$((20000 + RANDOM % 20000))
log="$root/logs/quendor.log"
fail() { echo "FAIL: $*"; echo "--- log"; grep -v "^quendor::support::IoError: Cannot start" "$log" 2>/dev/null | tail -n 40; exit 1; }
agent=""
# The agent's own Wine process, found by its working directory.
agentPid() {
  for p in $(pgrep -f 'quendor.exe'); do
    [ "$(readlink "/proc/$p/cwd")" = "$root/bin" ] && ! grep -qa qconsole "/proc/$p/cmdline" && echo "$p"
  done | head -n 1
}
# At the end, and on a failure, the agent gets its Ctrl-C (see below), so
# that it stops its children in order; qconsole ends it after 20 s at the
# latest.
cleanup() {
  if [ -n "$agent" ]; then
    local p
    p="$(agentPid)"
    if [ -n "$p" ]; then kill -INT "$p"; else touch "$root/bin/stop-now"; fi
    wait "$agent"
  fi
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/bin" "$root/conf/qv" "$root/logs" "$root/etc"
cp "$build/quendor.exe" "$build/tests/windows/qchild.exe" "$build/tests/windows/qconsole.exe" "$root/bin/"
cp "$(dirname "$0")/../../examples/demo/props/"*.cfg "$root/etc/"
w() { printf 'Z:%s' "$1" | tr / '\\'; }
cat >"$root/conf/qv/10-test.properties" <<CONF
http.port=$port
security.users.embedded.users.admin=s3cret
application.properties.db=$(w "$root/etc/dbusers.cfg" | sed 's/\\/\\\\/g')
application.properties.vr=$(w "$root/etc/visit-request-service.cfg" | sed 's/\\/\\\\/g')
application.properties.security=$(w "$root/etc/security.cfg" | sed 's/\\/\\\\/g')
application.properties.ports=$(w "$root/etc/ports.cfg" | sed 's/\\/\\\\/g')
application.services[0].start-config.command=qchild.exe
application.services[0].start-config.args=tree,tree-pid.txt,600000
application.services[1].start-config.command=qchild.exe
application.services[1].start-config.args=sleep,1500
CONF

cd "$root/bin"
"${run[@]}" qconsole.exe stop-now 20000 quendor.exe >"$root/console.txt" 2>&1 &
agent=$!

api="http://127.0.0.1:$port"
for _ in $(seq 1 120); do
  curl -sf -o /dev/null -u admin:s3cret "$api/api/services/status" && break
  sleep 0.5
done

if [ "$mode" = api ]; then
echo "# the management API and the configuration endpoint answer"
status="$(curl -s -w ' %{http_code}' -u admin:s3cret "$api/api/services/status")"
[[ "$status" == *'{"id":"message-broker","status":{"health":"OK"}}'*' 200' ]] || fail "status: $status"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$api/api/services/status")" = 401 ] || fail "no 401 without credentials"
config="$(curl -s -w ' %{http_code}' "$api/auth-service/prod")"
[[ "$config" == '{"name":"auth-service","profiles":["prod"],'*'"datasource.host":"localhost"'*' 200' ]] || fail "config: $config"

echo "# a child that exits is relaunched at once"
for _ in $(seq 1 60); do
  [ "$(grep -c ' - orbiskd started' "$log")" -ge 3 ] && break
  sleep 0.5
done
[ "$(grep -c ' - orbiskd started' "$log")" -ge 3 ] || fail "orbiskd not relaunched"
grep -q 'Process for: orbiskd was finished with the status code: 0' "$log" || fail "no exit line"
grep -A1 'Process orbiskd is supposed to be running but finished. Restarting..' "$log" | grep -q 'Going to start orbiskd' ||
  fail "no relaunch right after the exit"

echo "# an API stop ends the child and its grandchild (forcibly under Wine)"
grandchild="$(tr -d '\r\n' <tree-pid.txt)"
[ "$("${run[@]}" qchild.exe alive "$grandchild" | tr -d '\r')" = alive ] || fail "no grandchild"
code="$(curl -s -o /dev/null -w '%{http_code}' -u admin:s3cret -X POST -H 'Content-Type: application/json' \
  -d '{"services":["message-broker"]}' "$api/api/services/stop")"
[ "$code" = 204 ] || fail "stop answered $code"
[ "$("${run[@]}" qchild.exe alive "$grandchild" | tr -d '\r')" = gone ] || fail "grandchild $grandchild still alive"
grep -q 'Process for: message-broker was finished' "$log" || fail "no exit of message-broker"
status="$(curl -s -u admin:s3cret "$api/api/services/status")"
[[ "$status" == *'{"id":"message-broker","status":{"health":"FAILED"}}'* ]] || fail "status after stop: $status"

echo "PASS"
exit 0
fi

echo "# Ctrl-C stops everything in order, exit status 0, Terminating last"
# Ctrl-C typed in a terminal reaches a Wine process as SIGINT, which Wine
# turns into CTRL_C_EVENT for the process's console handlers: that is how the
# event is delivered here (the agent's own Wine process, found by its
# working directory).
agentpid="$(agentPid)"
[ -n "$agentpid" ] || fail "no Wine process of quendor.exe"
kill -INT "$agentpid"
wait "$agent"
rc=$?
agent=""
[ "$rc" = 0 ] || { cat "$root/console.txt"; fail "exit status $rc"; }
grep -q 'Termination signal received (INT), stopping services..' "$log" || fail "no termination line"
grep -q 'All services have been stopped' "$log" || fail "no end of the stop"
tail -n 1 "$log" | grep -q ' INFO QuendorApp:[0-9]* - Terminating$' || fail "last record: $(tail -n 1 "$log")"
echo "PASS"
