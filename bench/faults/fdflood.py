"""Descriptor flood: the agent starts with a soft open-files limit of 1024
(the common default); a local client opens 2,000 connections and holds them
open without sending anything. Then one managed child is killed. The child
must be relaunched at once (no "Too many open files"), a legitimate client's
status request must still be answered, and the orderly stop must end with
status 0 and no child left."""

import argparse
import os
import resource
import socket
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402


def alive(marker):
    return sorted(p[0] for p in b.marked(marker) if p[2] != "Z")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--limit", type=int, default=1024, help="the agent's soft open-files limit at start")
    args = parser.parse_args()
    args.binary, args.child = os.path.realpath(args.binary), os.path.realpath(args.child)
    b.exit_on_term()
    marker = "qf-" + uuid.uuid4().hex[:10]
    inst = b.Installation(args.binary, [b.Entry(args.child, ["pause", marker]) for _ in range(8)],
                          prefix="quendor-fault-fdflood-")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    failures, flood = [], []
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(args.limit, hard), hard))
        inst.start()
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        inst.wait_ready()
        b.wait_until(lambda: len(alive(marker)) == 8, 10)
        for _ in range(args.connections):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", inst.port))
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            flood.append(s)
        time.sleep(1.0)
        fds = b.count_fds(inst.pid)
        before = alive(marker)
        victim = before[0]
        killed_at = time.monotonic()
        os.kill(victim, 9)
        relaunched = b.wait_until(lambda: len(alive(marker)) == 8 and victim not in alive(marker), 10, 0.001)
        relaunch_ms = (time.monotonic() - killed_at) * 1000
        asked = time.monotonic()
        answered, attempts = None, 0
        while time.monotonic() - asked < 20 and answered is None:
            attempts += 1
            try:
                code, _ = inst.client(timeout=5).request("GET", "/api/services/status")
                if code == 200:
                    answered = (time.monotonic() - asked) * 1000
            except Exception:
                time.sleep(0.1)
        with open(inst.log_path, errors="replace") as f:
            log = f.read()
        starved = "Too many open files" in log or "Failed to start the component" in log
        for s in flood:
            s.close()
        code, seconds = inst.terminate()
        time.sleep(0.2)
        left = alive(marker)
        print(f"descriptor flood: {len(flood)} idle connections, agent limit {args.limit} at start,"
              f" {fds} descriptors open in the agent during the flood")
        print(f"  crashed child relaunched: {'yes' if relaunched else 'NO'} after {relaunch_ms:.1f} ms;"
              f" starvation in the log: {'YES' if starved else 'no'}")
        print(f"  legitimate status request: " + (f"200 after {answered:.1f} ms ({attempts} attempts)"
                                                   if answered is not None else "no answer within 20 s"))
        print(f"  TERM: exit status {code} after {seconds * 1000:.0f} ms, {len(left)} children left")
        if not relaunched or starved:
            failures.append("the crashed child was not relaunched at once")
        if answered is None:
            failures.append("the status request was not answered")
        if code != 0 or left:
            failures.append(f"orderly stop: status {code}, {len(left)} children left")
    finally:
        for s in flood:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        inst.cleanup(marker)
    print("descriptor flood: " + ("PASS" if not failures else "FAIL: " + "; ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
