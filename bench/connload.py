#!/usr/bin/env python3
"""Connection load on the listener: a legitimate client's GET /api/services/status
latency while (a) N keep-alive connections are held open (each sends a request a
second, so that the 2 s idle bound does not close it) and (b) M connections dribble
their request heads one byte a second (reconnecting when they are cut off).
Prints the agent's thread count and the status latencies.

    python3 bench/connload.py --binary build/bench/quendor --demo-service build/bench/quendor-demo-service
"""
import argparse
import os
import resource
import selectors
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import benchlib as b  # noqa: E402


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def status_latencies(client, seconds):
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        status, _ = client.request("GET", "/api/services/status")
        out.append((time.monotonic() - start) * 1000)
        assert status == 200, status
        time.sleep(0.01)
    return out


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--demo-service", required=True)
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--dribblers", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=15)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.demo_service = os.path.abspath(args.demo_service)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    entries = []
    for _ in range(8):
        port = b.free_port()
        entries.append(b.Entry(args.demo_service, ["--port", str(port)], health=f"localhost:{port}/actuator/health"))
    inst = b.Installation(args.binary, entries)
    try:
        inst.start(cpus="0-3")
        inst.wait_ready()
        time.sleep(1.0)
        pid = inst.process.pid
        client = inst.client()
        status, doc = client.request("GET", "/api/services/status")
        if b'"FAILED"' in doc:
            print(f"note: not every service is OK: {doc[:200]!r}")
        base = status_latencies(client, 3)
        print(f"alone: threads {threads(pid)}, status p50 {statistics.median(base):.2f} / "
              f"p99 {percentile(base, 99):.2f} ms")

        request = b"GET /q/openapi.json HTTP/1.1\r\nHost: x\r\n\r\n"
        sel = selectors.DefaultSelector()
        idle = []
        for _ in range(args.idle):
            s = socket.create_connection(("127.0.0.1", inst.port))
            s.setblocking(False)
            idle.append(s)
            sel.register(s, selectors.EVENT_READ)
        opened = time.monotonic()
        # Keeps the idle ones alive: each asks once a second, answers are drained.
        def refresh(deadline):
            nonlocal idle
            next_ask = time.monotonic()
            while time.monotonic() < deadline:
                if time.monotonic() >= next_ask:
                    for s in list(idle):
                        try:
                            s.send(request)
                        except OSError:
                            sel.unregister(s)
                            idle.remove(s)
                    next_ask += 1.0
                for key, _ in sel.select(timeout=0.05):
                    try:
                        if not key.fileobj.recv(65536):
                            raise OSError()
                    except BlockingIOError:
                        pass
                    except OSError:
                        sel.unregister(key.fileobj)
                        idle.remove(key.fileobj)

        import threading
        stop = time.monotonic() + args.seconds + 2
        t = threading.Thread(target=refresh, args=(stop,))
        t.start()
        time.sleep(1.5)
        held = status_latencies(client, args.seconds)
        print(f"{args.idle} connections kept alive: {len(idle)} still open after "
              f"{time.monotonic() - opened:.0f} s, threads {threads(pid)}, status p50 "
              f"{statistics.median(held):.2f} / p99 {percentile(held, 99):.2f} / max {max(held):.2f} ms")
        t.join()
        for s in idle:
            s.close()

        head = b"GET /q/openapi HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 200 + b"\r\n\r\n"
        drib = [[socket.create_connection(("127.0.0.1", inst.port)), 0] for _ in range(args.dribblers)]
        cut = 0

        def dribble(deadline):
            nonlocal cut
            while time.monotonic() < deadline:
                for d in drib:
                    try:
                        d[0].send(head[d[1] % len(head):d[1] % len(head) + 1])
                        d[1] += 1
                    except OSError:
                        cut += 1
                        d[0].close()
                        d[0] = socket.create_connection(("127.0.0.1", inst.port))
                        d[1] = 0
                time.sleep(1.0)

        stop = time.monotonic() + args.seconds + 1
        t = threading.Thread(target=dribble, args=(stop,))
        t.start()
        time.sleep(1.0)
        slow = status_latencies(client, args.seconds)
        t.join()
        print(f"{args.dribblers} dribbling connections: threads {threads(pid)}, {cut} cut off, status p50 "
              f"{statistics.median(slow):.2f} / p99 {percentile(slow, 99):.2f} / max {max(slow):.2f} ms")
        for d in drib:
            d[0].close()
        client.close()
    finally:
        inst.cleanup("x")


if __name__ == "__main__":
    main()
