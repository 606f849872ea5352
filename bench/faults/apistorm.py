"""Sixteen concurrent management-API clients issue start, stop, restart,
repair and status requests for a bounded time while the children exit at
random. Every request must be answered (no deadlock, no crash); afterwards a
final round of one request per service, sent concurrently, must decide each
service's state, and no process may be left behind after the orderly stop."""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402

TAGS = ["Core services", "Web", "Message Broker", "3rd party", "Server"]


def body_for(rng):
    roll = rng.random()
    if roll < 0.7:
        return json.dumps({"services": rng.sample(b.BUILT_IN_IDS, rng.randint(1, 3))}).encode()
    if roll < 0.85:
        return json.dumps({"tags": [rng.choice(TAGS)]}).encode()
    return b""  # every service


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--max-life-ms", type=int, default=300, help="children live 0..this long")
    args = parser.parse_args()
    for name in ("binary", "child", "demo_service", "faultserver"):
        if getattr(args, name, None):
            setattr(args, name, os.path.realpath(getattr(args, name)))
    b.exit_on_term()
    marker = "qf-" + uuid.uuid4().hex[:10]
    work = tempfile.mkdtemp(prefix="quendor-fault-api-")
    calm = os.path.join(work, "calm")
    entries = [b.Entry(args.child, ["randexit", str(args.max_life_ms), calm, f"{marker}-s{i}-"]) for i in range(8)]
    inst = b.Installation(args.binary, entries, prefix="quendor-fault-api-")
    failures = []
    stats = {op: [] for op in ("start", "stop", "restart", "repair", "status")}
    errors = []
    lock = threading.Lock()
    try:
        inst.start()
        inst.wait_ready()
        end = time.monotonic() + args.seconds

        def client_loop(index):
            rng = random.Random(index * 7919 + int(time.time()))
            client = inst.client(timeout=60)
            while time.monotonic() < end:
                op = rng.choices(["start", "stop", "restart", "repair", "status"], [25, 25, 20, 10, 20])[0]
                started = time.monotonic()
                try:
                    if op == "status":
                        code, _ = client.request("GET", "/api/services/status")
                        expected = 200
                    elif op == "repair":
                        code, _ = client.request("POST", "/api/services/repair")
                        expected = 204
                    else:
                        code, _ = client.request("POST", f"/api/services/{op}", body_for(rng))
                        expected = 204
                    if code != expected:
                        with lock:
                            errors.append(f"{op}: {code}")
                except Exception as error:  # a time-out or a dropped connection
                    with lock:
                        errors.append(f"{op}: {type(error).__name__} {error}")
                with lock:
                    stats[op].append((time.monotonic() - started) * 1000)
            client.close()

        zombie_peak, lingering, previous = 0, set(), set()
        threads = [threading.Thread(target=client_loop, args=(i,)) for i in range(args.clients)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            zombies = {z[0] for z in b.zombies_of(inst.pid)}
            zombie_peak = max(zombie_peak, len(zombies))
            lingering |= zombies & previous
            previous = zombies
            time.sleep(1.0)
        for t in threads:
            t.join(120)
        if inst.process.poll() is not None:
            failures.append(f"the agent ended with {inst.process.returncode}")

        # The final round: one request per service, all at once.
        rng = random.Random()
        final = {sid: rng.choice(["start", "stop", "restart"]) for sid in b.BUILT_IN_IDS}

        def final_request(sid):
            code, _ = inst.client(timeout=60).request("POST", f"/api/services/{final[sid]}",
                                                      json.dumps({"services": [sid]}).encode())
            if code != 204:
                errors.append(f"final {final[sid]} {sid}: {code}")

        finals = [threading.Thread(target=final_request, args=(sid,)) for sid in b.BUILT_IN_IDS]
        for t in finals:
            t.start()
        for t in finals:
            t.join(120)
        open(calm, "w").close()  # children started from now on stay up

        def settled():
            for i, sid in enumerate(b.BUILT_IN_IDS):
                alive = [p for p in b.marked(f"{marker}-s{i}-") if p[2] != "Z"]
                if len(alive) != (0 if final[sid] == "stop" else 1):
                    return False
            return True

        converged = b.wait_until(settled, (args.max_life_ms / 1000) * 4 + 10, 0.1)
        code, body = inst.client().request("GET", "/api/services/status")
        health = {e["id"]: e["status"]["health"] for e in json.loads(body)}
        mismatched = [f"{sid}: last {final[sid]}, health {health.get(sid)}" for sid in b.BUILT_IN_IDS
                      if health.get(sid) != ("FAILED" if final[sid] == "stop" else "OK")]
        if not converged or mismatched:
            failures.append("final state differs: " + "; ".join(mismatched or ["process count"]))
        code, seconds = inst.terminate()
        if code != 0:
            failures.append(f"orderly stop: status {code}")
        if not b.last_log_line(inst.log_path).endswith("Terminating"):
            failures.append("last record is not Terminating")
        time.sleep(0.2)
        left = [p for p in b.marked(marker) if p[2] != "Z"]
        if left:
            failures.append(f"{len(left)} children left")
        if lingering:
            failures.append(f"{len(lingering)} zombies lingered for a second or more")
        if errors:
            failures.append(f"{len(errors)} requests not answered as expected, e.g. {errors[:3]}")
        total = sum(len(v) for v in stats.values())
        print(f"API storm: {args.clients} clients, {args.seconds:g} s, {total} requests,"
              f" children living 0..{args.max_life_ms} ms")
        for op, values in stats.items():
            values.sort()
            if values:
                print(f"  {op:8s} {len(values):6d} requests, p50 {b.percentile(values, 0.5):7.1f} ms,"
                      f" p99 {b.percentile(values, 0.99):7.1f} ms, max {values[-1]:7.1f} ms")
        print(f"  final round: {final}")
        print(f"  zombies: at most {zombie_peak} at one sample, {len(lingering)} lingering;"
              f" TERM -> exit {seconds * 1000:.0f} ms, status {code}")
    finally:
        inst.cleanup(marker)
        shutil.rmtree(work, ignore_errors=True)
    print("API storm: " + ("PASS" if not failures else "FAIL: " + "; ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
