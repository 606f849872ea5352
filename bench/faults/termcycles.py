"""Start -> TERM cycles at random moments: right after the agent has blocked
TERM and INT (its SigBlk in /proc shows both), during the start batches, and
after the listener answers. Every run must end with status 0, "Terminating"
as its last record and no child left behind."""

import argparse
import glob
import os
import random
import signal
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402


def wait_exit(process, timeout):
    fd = os.pidfd_open(process.pid)
    try:
        import select
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(timeout * 1000):
            process.kill()
            process.wait()
            return None
    finally:
        os.close(fd)
    return process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--cycles", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    for name in ("binary", "child", "demo_service", "faultserver"):
        if getattr(args, name, None):
            setattr(args, name, os.path.realpath(getattr(args, name)))
    b.exit_on_term()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    marker = "qf-" + uuid.uuid4().hex[:10]
    inst = b.Installation(args.binary, [b.Entry(args.child, ["pause", marker]) for _ in range(8)],
                          prefix="quendor-fault-term-")
    counts = {"to standard error": 0, "before the manager": 0, "during the start batches": 0, "after all started": 0}
    failures = []
    stop_ms = []
    started_at = time.monotonic()
    try:
        for cycle in range(args.cycles):
            for old in glob.glob(os.path.join(inst.root, "logs", "*")):
                os.remove(old)
            if os.path.exists(inst.stderr_path):
                os.remove(inst.stderr_path)
            inst.start()
            pid = inst.pid
            deadline = time.monotonic() + 10
            while not b.signals_blocked(pid) and time.monotonic() < deadline and inst.process.poll() is None:
                pass
            if not b.signals_blocked(pid):
                failures.append(f"cycle {cycle}: TERM and INT never blocked")
                inst.process.kill()
                inst.process.wait()
                continue
            # A quarter at once, half within the first 40 ms (start-up), a
            # quarter later, when the children run.
            kind = rng.random()
            delay = 0.0 if kind < 0.25 else rng.uniform(0, 0.04) if kind < 0.75 else rng.uniform(0.04, 0.25)
            if delay:
                time.sleep(delay)
            sent = time.monotonic()
            inst.process.send_signal(signal.SIGTERM)
            code = wait_exit(inst.process, 30)
            stop_ms.append((time.monotonic() - sent) * 1000)
            inst.stderr_file.close()
            last = b.last_log_line(inst.log_path)
            source = "log"
            if not last:
                # Logging was not set up yet (the file may exist, still empty):
                # such records go to standard error.
                last, source = b.last_log_line(inst.stderr_path), "stderr"
                counts["to standard error"] += 1
            text = ""
            if os.path.exists(inst.log_path):
                with open(inst.log_path, errors="replace") as f:
                    text = f.read()
            if "All services have been stopped" not in text:
                counts["before the manager"] += 1
            elif text.count(" started\n") < 8:
                counts["during the start batches"] += 1
            else:
                counts["after all started"] += 1
            left = [p for p in b.marked(marker) if p[2] != "Z"]
            if left:
                time.sleep(0.2)
                left = [p for p in b.marked(marker) if p[2] != "Z"]
            problems = []
            if code != 0:
                problems.append(f"exit status {code}")
            if not last.endswith("Terminating"):
                problems.append(f"last record ({source}): {last!r}, standard error:"
                                f" {b.last_log_line(inst.stderr_path)!r}")
            if left:
                problems.append(f"{len(left)} children left")
                b.kill_marked(marker)
            if problems:
                failures.append(f"cycle {cycle} (TERM after {delay * 1000:.1f} ms): " + ", ".join(problems))
    finally:
        inst.cleanup(marker)
    stop_ms.sort()
    print(f"TERM cycles: {args.cycles} in {time.monotonic() - started_at:.0f} s (seed {seed});"
          f" TERM arrived {counts['before the manager']}x before the manager was ready,"
          f" {counts['during the start batches']}x during the start batches,"
          f" {counts['after all started']}x after all eight children had started;"
          f" {counts['to standard error']}x before logging was set up (\"Terminating\" on standard error)")
    print(f"  TERM -> exit: p50 {b.percentile(stop_ms, 0.5):.1f} ms, p99 {b.percentile(stop_ms, 0.99):.1f} ms,"
          f" max {stop_ms[-1] if stop_ms else 0:.1f} ms")
    for failure in failures[:20]:
        print("  " + failure)
    print("TERM cycles: " + ("PASS" if not failures else f"FAIL: {len(failures)} of {args.cycles} cycles"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
