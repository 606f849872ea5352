#!/usr/bin/env bash
# Builds the agent (release preset) and runs it in the foreground on a copy of
# the demo installation in examples/demo: the working directory is its bin/,
# the configuration ../conf/qv/, the log ../logs/quendor.log. Ctrl-C (INT) or
# TERM stops it in order. Further arguments are passed to the agent
# (-Dkey=value).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$(pwd)"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quendor quendor-demo-service
demo="$(mktemp -d "${TMPDIR:-/tmp}/quendor-demo-XXXXXX")"
cp -R examples/demo/. "$demo/"
mkdir -p "$demo/logs"

# A fresh password for the management API's user "admin", for this run only.
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)"
export SECURITY_USERS_EMBEDDED_USERS_ADMIN="$password"
port=9521
for arg in "$@"; do
  case "$arg" in -Dhttp.port=*) port="${arg#-Dhttp.port=}" ;; esac
done
api="http://127.0.0.1:$port"

cat <<TEXT
Demo installation: $demo
Log:               $demo/logs/quendor.log
Listener:          $api  (user admin, password $password)

Try, in another terminal:
  curl -u admin:$password $api/api/services/status
  curl -u admin:$password '$api/api/services/status?grouped=true'
  curl -u admin:$password $api/api/services/config
  curl -u admin:$password $api/api/system/status
  curl -u admin:$password -X POST -H 'Content-Type: application/json' -d '{"services":["auth-service"]}' $api/api/services/restart
  curl -u admin:$password -X POST -H 'Content-Type: application/json' -d '{"tags":["Web"]}' $api/api/services/stop
  curl -u admin:$password -X POST -H 'Content-Type: application/json' -d '{"tags":["Web"]}' $api/api/services/start
  curl -u admin:$password -X POST $api/api/services/repair
  curl $api/auth-service/prod            (configuration endpoint, open)
  curl $api/q/openapi                    (API description)

What to watch in the log: events-service exits every 40 s and is relaunched
at once; visit-request-service is disabled in props/visit-request-service.cfg;
proxy-service's program is missing, so the repair (every minute here) retries it.
Ctrl-C stops every service in order.

TEXT
cd "$demo/bin"
exec "$src/build/release/quendor" "-Ddemo.bin=$src/build/release" "$@"
