"""Crash loop: one managed child exits at once, over and over, for a bounded
time, while seven others sleep. Watches the agent for zombies, descriptors,
threads, memory, the log folder and the latency of the status API, and checks
that descriptors and threads return to their baseline once the loop ends."""

import argparse
import os
import shutil
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib as b  # noqa: E402

LOG_LIMIT = 6 * 10 * 1024 * 1024 + 4096  # six files of 10 MiB and one record


def log_folder(root):
    folder = os.path.join(root, "logs")
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)]
    return sum(sizes), len(sizes)


def fd_targets(pid):
    targets = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets.add(f"{fd}->{os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass
    return targets


def settle(inst, marker, stamps, timeout=10):
    """Until the loop has stopped (the stamp file no longer grows) and eight
    children run."""
    deadline = time.monotonic() + timeout
    last = -1
    while time.monotonic() < deadline:
        size = os.path.getsize(stamps) if os.path.exists(stamps) else 0
        if size == last and len(b.marked(marker)) == 8:
            return True
        last = size
        time.sleep(0.5)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--child", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()
    for name in ("binary", "child", "demo_service", "faultserver"):
        if getattr(args, name, None):
            setattr(args, name, os.path.realpath(getattr(args, name)))
    b.exit_on_term()
    marker = "qf-" + uuid.uuid4().hex[:10]
    work = tempfile.mkdtemp(prefix="quendor-fault-crash-")
    stamps, hold = os.path.join(work, "stamps"), os.path.join(work, "hold")
    open(hold, "w").close()
    entries = [b.Entry(args.child, ["stamp", stamps, "0", hold, marker])]
    entries += [b.Entry(args.child, ["pause", marker]) for _ in range(7)]
    inst = b.Installation(args.binary, entries, prefix="quendor-fault-crash-")
    failures = []
    try:
        inst.start()
        inst.wait_ready()
        client = inst.client(timeout=10)
        if not settle(inst, marker, stamps):
            failures.append("the eight children did not come up")
        client.request("GET", "/api/services/status")  # its keep-alive connection is part of the baseline
        time.sleep(1)
        pid = inst.pid
        base_fds = fd_targets(pid)
        base = {"fds": b.count_fds(pid), "threads": b.count_threads(pid), "rss": b.vm_rss(pid)}
        os.remove(hold)
        status, _ = client.request("POST", "/api/services/restart", b'{"services":["message-broker"]}')
        if status != 204:
            failures.append(f"restart answered {status}")
        if not b.wait_until(lambda: os.path.exists(stamps), 10):
            failures.append("the crash loop did not begin")
            print(inst.tail(), file=sys.stderr)
            open(stamps, "w").close()
        latencies, peaks = [], {"fds": 0, "threads": 0, "rss": 0, "log_bytes": 0, "log_files": 0}
        lingering, previous_zombies, errors = set(), set(), 0
        end = time.monotonic() + args.minutes * 60
        next_sample = 0.0
        rss_after_warmup = None
        warmup_end = time.monotonic() + 10
        while time.monotonic() < end:
            started = time.monotonic()
            try:
                code, _ = client.request("GET", "/api/services/status")
                if code != 200:
                    errors += 1
            except Exception:
                errors += 1
            latencies.append((time.monotonic() - started) * 1000)
            if time.monotonic() >= next_sample:
                next_sample = time.monotonic() + 1.0
                zombies = {z[0] for z in b.zombies_of(pid)}
                lingering |= zombies & previous_zombies  # seen in two samples a second apart
                previous_zombies = zombies
                peaks["fds"] = max(peaks["fds"], b.count_fds(pid))
                peaks["threads"] = max(peaks["threads"], b.count_threads(pid))
                peaks["rss"] = max(peaks["rss"], b.vm_rss(pid))
                total, files = log_folder(inst.root)
                peaks["log_bytes"] = max(peaks["log_bytes"], total)
                peaks["log_files"] = max(peaks["log_files"], files)
                if rss_after_warmup is None and time.monotonic() >= warmup_end:
                    rss_after_warmup = b.vm_rss(pid)
            time.sleep(0.1)
        open(hold, "w").close()
        relaunches = os.path.getsize(stamps) // 42
        if not settle(inst, marker, stamps):
            failures.append("the loop did not come to rest after the hold file was made")
        time.sleep(1)
        final_fds = fd_targets(pid)
        final = {"fds": b.count_fds(pid), "threads": b.count_threads(pid), "rss": b.vm_rss(pid)}
        zombies = b.zombies_of(pid)
        client.close()
        code, seconds = inst.terminate()
        latencies.sort()
        p99 = b.percentile(latencies, 0.99)
        print(f"crash loop: {args.minutes:g} min, {relaunches} relaunches ({relaunches / (args.minutes * 60):.0f}/s)")
        print(f"  baseline: {base['fds']} fds, {base['threads']} threads, RSS {base['rss']} KiB")
        print(f"  peak:     {peaks['fds']} fds, {peaks['threads']} threads, RSS {peaks['rss']} KiB")
        print(f"  after:    {final['fds']} fds, {final['threads']} threads, RSS {final['rss']} KiB"
              f" (growth {final['rss'] - base['rss']} KiB from baseline,"
              f" {final['rss'] - (rss_after_warmup or base['rss'])} KiB from 10 s into the loop)")
        print(f"  status API: {len(latencies)} requests, p50 {b.percentile(latencies, 0.5):.2f} ms,"
              f" p99 {p99:.2f} ms, max {latencies[-1]:.1f} ms, {errors} failed")
        print(f"  log folder: at most {peaks['log_bytes']} bytes in {peaks['log_files']} files"
              f" (limit {LOG_LIMIT})")
        print(f"  zombies: {len(zombies)} at the end, {len(lingering)} seen in two samples a second apart")
        print(f"  TERM: exit status {code} after {seconds * 1000:.0f} ms, last record: {b.last_log_line(inst.log_path)}")
        if final["fds"] != base["fds"]:
            failures.append(f"descriptors {base['fds']} -> {final['fds']}: new {sorted(final_fds - base_fds)},"
                            f" gone {sorted(base_fds - final_fds)}")
        if final["threads"] != base["threads"]:
            failures.append(f"threads {base['threads']} -> {final['threads']}")
        if final["rss"] - base["rss"] > 2048:
            failures.append(f"RSS grew by {final['rss'] - base['rss']} KiB")
        if p99 > 200 or errors:
            failures.append(f"status API p99 {p99:.1f} ms, {errors} failed")
        if peaks["log_bytes"] > LOG_LIMIT:
            failures.append(f"log folder reached {peaks['log_bytes']} bytes")
        if zombies or lingering:
            failures.append(f"zombies: {len(zombies)} at the end, {len(lingering)} lingering")
        if code != 0 or not b.last_log_line(inst.log_path).endswith("Terminating"):
            failures.append(f"orderly stop: status {code}")
        left = b.marked(marker)
        if left:
            failures.append(f"{len(left)} children left after the stop")
    finally:
        inst.cleanup(marker)
        shutil.rmtree(work, ignore_errors=True)
    print("crash loop: " + ("PASS" if not failures else "FAIL: " + "; ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
