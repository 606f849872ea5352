"""Health endpoints that misbehave: one that never answers, one that drips
its answer one byte a second, one that closes the connection at once. Each
must come out FAILED within the client's bounds (connect 2 s, whole exchange
5 s); the healthy services must still be OK, and how long their status takes
to come back is measured beside them."""

import argparse
import json
import os
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402

EXCHANGE_BOUND_S = 5.0


def timed_status(client):
    started = time.monotonic()
    code, body = client.request("GET", "/api/services/status")
    seconds = time.monotonic() - started
    return seconds, code, {e["id"]: e["status"]["health"] for e in json.loads(body)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--demo-service", required=True)
    parser.add_argument("--faultserver", required=True)
    args = parser.parse_args()
    for name in ("binary", "child", "demo_service", "faultserver"):
        if getattr(args, name, None):
            setattr(args, name, os.path.realpath(getattr(args, name)))
    b.exit_on_term()
    marker = "qf-" + uuid.uuid4().hex[:10]
    servers, failures = [], []
    faults = {}
    for mode in ("silent", "drip", "close"):
        port = b.free_port()
        servers.append(subprocess.Popen([args.faultserver, mode, str(port), "180"]))
        faults[mode] = port
    # auth-service: never answers; events-service: drips; notification-service:
    # closes; the others are healthy stand-ins or plain children.
    entries = [b.Entry(args.child, ["pause", marker]), b.Entry(args.child, ["pause", marker])]
    for mode in ("silent", "drip", "close"):
        entries.append(b.Entry(args.child, ["pause", marker], health=f"localhost:{faults[mode]}/actuator/health"))
    good = []
    for _ in range(3):
        port = b.free_port()
        good.append(port)
        entries.append(b.Entry(args.demo_service, ["--port", str(port)], health=f"localhost:{port}/actuator/health"))
    expected = {"message-broker": "OK", "orbiskd": "OK", "auth-service": "FAILED", "events-service": "FAILED",
                "notification-service": "FAILED", "proxy-service": "OK", "visit-request-service": "OK",
                "dalmek-vosta": "OK"}
    inst = b.Installation(args.binary, entries, prefix="quendor-fault-health-")
    try:
        inst.start()
        inst.wait_ready()
        b.wait_until(lambda: all(b.http_answers(p) for p in good), 10, 0.05)
        # A second client asks at the same time, a second later, for what has
        # nothing to do with health (system status, the configuration).
        side = {}

        def side_requests():
            time.sleep(1.0)
            client = inst.client(timeout=150)
            for path in ("/api/services/config", "/auth-service/prod", "/api/system/status"):
                started = time.monotonic()
                code, _ = client.request("GET", path)
                side[path] = (time.monotonic() - started, code)
            client.close()

        side_thread = threading.Thread(target=side_requests)
        side_thread.start()
        cold = timed_status(inst.client(timeout=150))
        side_thread.join(150)
        warm = timed_status(inst.client(timeout=60))
        print("health faults (silent, drip, close; bounds connect 2 s, exchange 5 s)")
        print(f"  first status request: {cold[0]:.2f} s, {cold[2]}")
        print(f"  asked again at once: {warm[0] * 1000:.1f} ms (a result is held for 20 s from the end of"
              f" its own check, so checks that ended more than 20 s ago run again)")
        for path, (seconds, code) in side.items():
            print(f"  concurrent GET {path}: {seconds * 1000:.1f} ms ({code})")
        if cold[2] != expected:
            failures.append(f"health differs: {cold[2]}")
        # Every faulty check is bounded by the exchange bound; checks run one
        # after the other, so the whole request takes at most their sum (the one
        # that closes at once costs nothing).
        if cold[0] > 2 * EXCHANGE_BOUND_S + 1:
            failures.append(f"first status took {cold[0]:.1f} s")
        if cold[0] > EXCHANGE_BOUND_S + 1:
            print(f"  note: the healthy services' status came back only after {cold[0]:.1f} s,"
                  f" with the faulty checks")
        slow_side = {p: s for p, (s, _) in side.items() if s > 0.2}
        if slow_side:
            print(f"  note: delayed beside the slow check: {slow_side}")
        code, seconds = inst.terminate()
        if code != 0:
            failures.append(f"orderly stop: status {code}")
    finally:
        inst.cleanup(marker)
        for server in servers:
            server.kill()
            server.wait()
    print("health faults: " + ("PASS" if not failures else "FAIL: " + "; ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
