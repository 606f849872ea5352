"""TERM under API load: eight management-API clients keep starting,
stopping and restarting services while the agent receives TERM; one child
(the fourth service) ignores TERM, so the orderly stop waits its 10 s bound on
it while the services before it have already been stopped. Every cycle must
end with status 0, "Terminating" last, within the stop's bounds (two 10 s
bounds for the deaf child, as an API stop of it may be under way, plus a
margin), and with no child left behind."""

import argparse
import json
import os
import random
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402

BOUND_S = 25.0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--cycles", type=int, default=5)
    parser.add_argument("--clients", type=int, default=8)
    args = parser.parse_args()
    args.binary, args.child = os.path.realpath(args.binary), os.path.realpath(args.child)
    b.exit_on_term()
    marker = "qf-" + uuid.uuid4().hex[:10]
    entries = []
    for i in range(8):
        if i == 3:
            entries.append(b.Entry("/bin/sh", ["-c", "trap '' TERM; while :; do sleep 1; done", marker]))
        else:
            entries.append(b.Entry(args.child, ["pause", marker]))
    inst = b.Installation(args.binary, entries, prefix="quendor-fault-termapi-")
    failures, stop_s, requests = [], [], [0]
    lock = threading.Lock()
    try:
        for cycle in range(args.cycles):
            inst.start()
            inst.wait_ready()
            b.wait_until(lambda: len([p for p in b.marked(marker) if p[2] != "Z"]) >= 8, 10)
            done = threading.Event()

            def client_loop(index):
                rng = random.Random(cycle * 1000 + index)
                client = inst.client(timeout=30)
                while not done.is_set():
                    op = rng.choice(["start", "stop", "restart"])
                    body = b"" if rng.random() < 0.25 else json.dumps(
                        {"services": rng.sample(b.BUILT_IN_IDS[:3], 1)}).encode()
                    try:
                        client.request("POST", f"/api/services/{op}", body)
                        with lock:
                            requests[0] += 1
                    except Exception:
                        time.sleep(0.005)
                client.close()

            threads = [threading.Thread(target=client_loop, args=(i,)) for i in range(args.clients)]
            for t in threads:
                t.start()
            time.sleep(random.uniform(0.1, 1.0))
            code, seconds = inst.terminate(timeout=60)
            done.set()
            for t in threads:
                t.join(60)
            stop_s.append(seconds)
            time.sleep(0.2)
            left = [p for p in b.marked(marker) if p[2] != "Z"]
            problems = []
            if code != 0:
                problems.append(f"exit status {code}")
            if seconds > BOUND_S:
                problems.append(f"stop took {seconds:.1f} s")
            if not b.last_log_line(inst.log_path).endswith("Terminating"):
                problems.append("last record is not Terminating")
            if left:
                problems.append(f"{len(left)} children left")
                b.kill_marked(marker)
            if problems:
                failures.append(f"cycle {cycle}: " + ", ".join(problems))
            inst.stderr_file.close()
    finally:
        inst.cleanup(marker)
    stop_s.sort()
    print(f"TERM under API load: {args.cycles} cycles, {args.clients} clients, {requests[0]} requests answered;"
          f" TERM -> exit min {stop_s[0]:.1f} s, max {stop_s[-1]:.1f} s (bound {BOUND_S:.0f} s)")
    for failure in failures:
        print("  " + failure)
    print("TERM under API load: " + ("PASS" if not failures else f"FAIL: {len(failures)} of {args.cycles} cycles"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
