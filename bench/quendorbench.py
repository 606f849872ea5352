"""Whole-process benchmarks of the agent, each beside its peer in the same
invocation (supervisord, nginx, a bare posix_spawn loop). Started by
bench/run.sh, which installs the peers and builds the helpers; prints one
table (and writes the raw figures as JSON with --json)."""

import argparse
import json
import math
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

ROWS = []  # (group, benchmark, quendor, peer, target, verdict)


def log(text):
    print(text, file=sys.stderr, flush=True)


def row(group, name, ours, peer="", target="", ok=None):
    verdict = "" if ok is None else ("met" if ok else "MISSED")
    ROWS.append((group, name, ours, peer, target, verdict))


def ms(value):
    return "n/a" if value is None or (isinstance(value, float) and math.isnan(value)) else f"{value:.2f} ms"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def wait_exit(process, timeout):
    """Blocks until the process has ended (pidfd, so the moment is exact);
    returns the exit status, KILLs it after the bound."""
    try:
        fd = os.pidfd_open(process.pid)
    except OSError:
        return process.wait(timeout)
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(timeout * 1000):
            process.kill()
    finally:
        os.close(fd)
    return process.wait()


def wait_until(predicate, timeout, poll=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(poll)
    return predicate()


# supervisord -----------------------------------------------------------------

class Supervisord:
    """supervisord in the foreground on a private socket, managing the given
    programs (autorestart, startsecs=0, output discarded)."""

    def __init__(self, programs):
        self.root = tempfile.mkdtemp(prefix="quendor-bench-sup-")
        self.conf = os.path.join(self.root, "supervisord.conf")
        self.sock = os.path.join(self.root, "supervisor.sock")
        lines = [
            "[unix_http_server]", f"file={self.sock}", "",
            "[supervisord]", "nodaemon=true", f"logfile={self.root}/supervisord.log",
            f"pidfile={self.root}/supervisord.pid", f"childlogdir={self.root}", "loglevel=warn", "",
            "[rpcinterface:supervisor]",
            "supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface", "",
            "[supervisorctl]", f"serverurl=unix://{self.sock}", "",
        ]
        for index, command in enumerate(programs):
            lines += [f"[program:p{index}]", f"command={command}", "autostart=true", "autorestart=true",
                      "startsecs=0", "startretries=1000000", "stopwaitsecs=10", "stopsignal=TERM",
                      "stdout_logfile=NONE", "stderr_logfile=NONE", ""]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines))
        self.process = subprocess.Popen(["supervisord", "-n", "-c", self.conf], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.process.pid

    def ctl(self, *args, timeout=120):
        return subprocess.run(["supervisorctl", "-c", self.conf, *args], capture_output=True, text=True,
                              timeout=timeout)

    def wait_ready(self, timeout=30):
        return wait_until(lambda: os.path.exists(self.sock) and self.ctl("pid").returncode == 0, timeout, 0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            wait_exit(self.process, 30)
        shutil.rmtree(self.root, ignore_errors=True)


# benchmarks ------------------------------------------------------------------

def gap_stats(gaps):
    gaps = sorted(gaps)
    return {"n": len(gaps), "p50": b.percentile(gaps, 0.5), "p90": b.percentile(gaps, 0.9),
            "p99": b.percentile(gaps, 0.99), "max": gaps[-1] if gaps else float("nan")}


def fmt_gaps(s):
    return f"p50 {s['p50']:.2f} / p90 {s['p90']:.2f} / p99 {s['p99']:.2f} / max {s['max']:.1f} ms (n={s['n']})"


def bench_relaunch(args, results):
    child = args.child
    marker = "qb-" + uuid.uuid4().hex[:10]
    ours = []
    for run in range(args.runs):
        work = tempfile.mkdtemp(prefix="quendor-bench-relaunch-")
        stamps = os.path.join(work, "stamps")
        entries = [b.Entry(child, ["stamp", stamps, str(args.relaunches + 1), marker])]
        entries += [b.Entry(child, ["pause", marker]) for _ in range(7)]
        inst = b.Installation(args.binary, entries)
        try:
            inst.start()
            inst.wait_ready()
            done = wait_until(lambda: os.path.getsize(stamps) // 42 >= args.relaunches + 1
                              if os.path.exists(stamps) else False, 120, 0.05)
            if not done:
                log(f"relaunch: quendor run {run} did not reach {args.relaunches} relaunches")
            ours += b.relaunch_gaps_ms(b.read_stamps(stamps))
        finally:
            inst.cleanup(marker)
            shutil.rmtree(work, ignore_errors=True)
    floor = []
    for run in range(args.runs):
        work = tempfile.mkdtemp(prefix="quendor-bench-floor-")
        stamps = os.path.join(work, "stamps")
        subprocess.run([args.spawnfloor, str(args.relaunches + 1), child, "stamp", stamps], check=True, timeout=120)
        floor += b.relaunch_gaps_ms(b.read_stamps(stamps))
        shutil.rmtree(work, ignore_errors=True)
    # supervisord relaunches an exited program about a second after its exit,
    # so it gets fewer relaunches (--sup-relaunches) than the others.
    sup = []
    if args.sup_relaunches > 0:
        parallel = args.sup_parallel
        per = math.ceil(args.sup_relaunches / parallel) + 1
        work = tempfile.mkdtemp(prefix="quendor-bench-suprelaunch-")
        files = [os.path.join(work, f"stamps{i}") for i in range(parallel)]
        sv = Supervisord([f"{child} stamp {f} {per} {marker}" for f in files])
        try:
            sv.wait_ready()
            wait_until(lambda: all(os.path.exists(f) and os.path.getsize(f) // 42 >= per for f in files),
                       per * 3 + 30, 0.2)
            for f in files:
                sup += b.relaunch_gaps_ms(b.read_stamps(f))
        finally:
            sv.close()
            b.kill_marked(marker)
            shutil.rmtree(work, ignore_errors=True)
    s_ours, s_floor, s_sup = gap_stats(ours), gap_stats(floor), gap_stats(sup)
    results["relaunch"] = {"quendor": s_ours, "posix_spawn floor": s_floor, "supervisord": s_sup}
    row("relaunch", "exit -> next exec, quendor", fmt_gaps(s_ours), "", "p50 <= 2 ms, p99 <= 5 ms",
        s_ours["p50"] <= 2 and s_ours["p99"] <= 5)
    row("relaunch", "exit -> next exec, posix_spawn loop", fmt_gaps(s_floor), "(floor)")
    if sup:
        row("relaunch", "exit -> next exec, supervisord", fmt_gaps(s_sup), "(peer)")


def bench_stop(args, results):
    marker = "qb-" + uuid.uuid4().hex[:10]
    entries = [b.Entry(args.child, ["pause", marker]) for _ in range(8)]
    api, term, sup, ctl_floor = [], [], [], []
    inst = b.Installation(args.binary, entries)
    try:
        inst.start()
        inst.wait_ready()
        client = inst.client()
        for _ in range(args.runs):
            if not wait_until(lambda: len(b.marked(marker)) == 8, 10):
                log("stop: not all 8 children are running")
            started = time.monotonic()
            status, _ = client.request("POST", "/api/services/stop", b"")
            api.append((time.monotonic() - started) * 1000)
            if status != 204 or b.marked(marker):
                log(f"stop: API answered {status}, {len(b.marked(marker))} children left")
            client.request("POST", "/api/services/start", b"")
        client.close()
    finally:
        inst.cleanup(marker)
    for _ in range(args.runs):
        inst = b.Installation(args.binary, entries)
        try:
            inst.start()
            inst.wait_ready()
            wait_until(lambda: len(b.marked(marker)) == 8, 10)
            started = time.monotonic()
            inst.process.send_signal(signal.SIGTERM)
            code = wait_exit(inst.process, 30)
            term.append((time.monotonic() - started) * 1000)
            if code != 0 or b.marked(marker):
                log(f"stop: TERM gave {code}, {len(b.marked(marker))} children left")
        finally:
            inst.cleanup(marker)
    sv = Supervisord([f"{args.child} pause {marker}" for _ in range(8)])
    try:
        sv.wait_ready()
        for _ in range(args.runs):
            wait_until(lambda: len(b.marked(marker)) == 8, 10)
            started = time.monotonic()
            sv.ctl("version")
            ctl_floor.append((time.monotonic() - started) * 1000)
            started = time.monotonic()
            sv.ctl("stop", "all")
            sup.append((time.monotonic() - started) * 1000)
            if b.marked(marker):
                log("stop: supervisord left children")
            sv.ctl("start", "all")
    finally:
        sv.close()
        b.kill_marked(marker)
    results["stop"] = {"api_ms": api, "term_ms": term, "supervisorctl_stop_all_ms": sup,
                       "supervisorctl_version_ms": ctl_floor}
    peer = f"supervisorctl stop all {ms(b.median(sup))} (its own start-up: {ms(b.median(ctl_floor))})"
    row("stop", "8 children, POST /api/services/stop", ms(b.median(api)), peer, "<= 100 ms",
        b.median(api) <= 100)
    row("stop", "8 children, TERM to agent exit", ms(b.median(term)), "", "<= 100 ms", b.median(term) <= 100)


def bench_memory(args, results):
    marker = "qb-" + uuid.uuid4().hex[:10]
    agents, sups = {}, {}
    try:
        for count in (8, 200):
            inst = b.Installation(args.binary, [b.Entry(args.child, ["pause", marker]) for _ in range(count)])
            inst.start()
            agents[count] = inst
            sups[count] = Supervisord([f"{args.child} pause {marker}" for _ in range(count)])
        for count in (8, 200):
            agents[count].wait_ready()
            sups[count].wait_ready()
        if not wait_until(lambda: len(b.marked(marker)) == 2 * 208, 60, 0.2):
            log(f"memory: {len(b.marked(marker))} of 416 children running")
        time.sleep(2)
        before = {}
        for count in (8, 200):
            for name, pid in (("quendor", agents[count].pid), ("supervisord", sups[count].pid)):
                before[(name, count)] = (b.cpu_seconds(pid), b.oncpu_seconds(pid))
        log(f"memory: idle window of {args.idle_seconds} s")
        time.sleep(args.idle_seconds)
        figures = {}
        for count in (8, 200):
            for name, pid in (("quendor", agents[count].pid), ("supervisord", sups[count].pid)):
                rss, pss = b.memory(pid)
                cpu = (b.cpu_seconds(pid) - before[(name, count)][0]) * 1000
                oncpu = (b.oncpu_seconds(pid) - before[(name, count)][1]) * 1000
                figures[f"{name}-{count}"] = {"rss_kib": rss, "pss_kib": pss, "cpu_ms": cpu, "oncpu_ms": oncpu,
                                              "threads": b.count_threads(pid), "fds": b.count_fds(pid)}
        results["memory"] = figures
        results["memory"]["idle_seconds"] = args.idle_seconds
        for count, limit in ((8, 10 * 1024), (200, 16 * 1024)):
            q, s = figures[f"quendor-{count}"], figures[f"supervisord-{count}"]
            row("memory", f"RSS / PSS, {count} children", f"{mib(q['rss_kib'])} / {mib(q['pss_kib'])}"
                f" ({q['threads']} threads)", f"supervisord {mib(s['rss_kib'])} / {mib(s['pss_kib'])}",
                f"<= {limit // 1024} MiB and <= 1/3 of peer",
                q["rss_kib"] <= limit and q["rss_kib"] * 3 <= s["rss_kib"])
        per_minute = 60.0 / args.idle_seconds
        for count in (8, 200):
            q, s = figures[f"quendor-{count}"], figures[f"supervisord-{count}"]
            row("idle cpu", f"CPU in {args.idle_seconds} s idle, {count} children",
                f"{q['cpu_ms']:.0f} ms utime+stime ({q['oncpu_ms']:.2f} ms on CPU)",
                f"supervisord {s['cpu_ms']:.0f} ms ({s['oncpu_ms']:.2f} ms on CPU)", "<= 10 ms a minute",
                q["cpu_ms"] * per_minute <= 10 and q["oncpu_ms"] * per_minute <= 10)
    finally:
        for inst in agents.values():
            inst.cleanup()
        for sv in sups.values():
            sv.close()
        b.kill_marked(marker)


def bench_startup(args, results):
    marker = "qb-" + uuid.uuid4().hex[:10]
    times = []
    inst = b.Installation(args.binary, [b.Entry(args.child, ["pause", marker]) for _ in range(8)])
    try:
        for _ in range(max(args.runs, 10)):
            started = inst.start()
            times.append((inst.wait_ready(poll=0.0002) - started) * 1000)
            inst.terminate()
            inst.stderr_file.close()
    finally:
        inst.cleanup(marker)
    results["startup_ms"] = times
    row("start-up", "exec -> listener answers (8 children)", f"{ms(b.median(times))} (max {max(times):.1f})", "",
        "<= 50 ms", b.median(times) <= 50)


# HTTP ------------------------------------------------------------------------

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0}


def parse_wrk(text):
    rps = re.search(r"^Requests/sec:\s+([\d.]+)", text, re.M)
    lat = {}
    for q in ("50", "99"):
        m = re.search(rf"^\s+{q}%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
        if m:
            lat[q] = float(m.group(1)) * UNITS[m.group(2)]
    errors = re.findall(r"(Non-2xx or 3xx responses: \d+|Socket errors: .*)", text)
    return {"rps": float(rps.group(1)) if rps else 0.0, "p50": lat.get("50"), "p99": lat.get("99"),
            "errors": errors}


def wrk(args, url, connections, headers=()):
    threads = 1 if connections == 1 else args.wrk_threads
    command = ["taskset", "-c", args.client_cpus, "wrk", f"-t{threads}", f"-c{connections}",
               f"-d{args.http_seconds}s", "--latency", "--timeout", "5s"]
    for h in headers:
        command += ["-H", h]
    out = subprocess.run(command + [url], capture_output=True, text=True, timeout=args.http_seconds + 60).stdout
    return parse_wrk(out)


class Nginx:
    def __init__(self, cpus, files, workers):
        self.root = tempfile.mkdtemp(prefix="quendor-bench-nginx-")
        self.port = b.free_port()
        os.makedirs(os.path.join(self.root, "html"))
        os.makedirs(os.path.join(self.root, "logs"))
        for name, data in files.items():
            with open(os.path.join(self.root, "html", name), "wb") as f:
                f.write(data)
        conf = f"""worker_processes {workers};
pid {self.root}/nginx.pid;
error_log {self.root}/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 65;
  default_type application/json;
  client_body_temp_path {self.root}/tmp;
  proxy_temp_path {self.root}/tmp;
  fastcgi_temp_path {self.root}/tmp;
  uwsgi_temp_path {self.root}/tmp;
  scgi_temp_path {self.root}/tmp;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root}/html;
  }}
}}
"""
        with open(os.path.join(self.root, "nginx.conf"), "w") as f:
            f.write(conf)
        self.process = subprocess.Popen(["taskset", "-c", cpus, "nginx", "-p", self.root, "-c",
                                         os.path.join(self.root, "nginx.conf"), "-g", "daemon off;"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(lambda: b.http_answers(self.port), 10)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # fast shutdown of master and workers
            wait_exit(self.process, 20)
        shutil.rmtree(self.root, ignore_errors=True)


def bench_http(args, results):
    marker = "qb-" + uuid.uuid4().hex[:10]
    # Eight health-checked stand-ins for the status endpoint.
    entries = []
    for _ in range(8):
        port = b.free_port()
        entries.append(b.Entry(args.demo_service, ["--port", str(port)], health=f"localhost:{port}/actuator/health"))
    inst = b.Installation(args.binary, entries)
    nginx = None
    figures = {}
    try:
        inst.start(cpus=args.server_cpus)
        inst.wait_ready()
        client = inst.client()
        time.sleep(1.0)  # the stand-ins open their ports
        _, config_doc = client.request("GET", "/auth-service/prod")
        status_code, status_doc = client.request("GET", "/api/services/status")
        if b'"FAILED"' in status_doc or status_code != 200:
            log(f"http: status not all OK: {status_doc[:300]!r}")
        client.close()
        nginx = Nginx(args.server_cpus, {"config.json": config_doc, "status.json": status_doc}, args.nginx_workers)
        auth = f"Authorization: {b.ApiClient(inst.port).auth}"
        targets = [
            ("config", f"http://127.0.0.1:{inst.port}/auth-service/prod", (), "config.json", len(config_doc)),
            ("status", f"http://127.0.0.1:{inst.port}/api/services/status", (auth,), "status.json", len(status_doc)),
        ]
        for name, url, headers, static, size in targets:
            for connections in (1, 64):
                ours, peer = [], []
                for _ in range(args.runs):
                    ours.append(wrk(args, url, connections, headers))
                    peer.append(wrk(args, f"http://127.0.0.1:{nginx.port}/{static}", connections))
                figures[f"{name}-{connections}"] = {"quendor": ours, "nginx": peer, "bytes": size}
        results["http"] = figures
    finally:
        if nginx:
            nginx.close()
        inst.cleanup(marker)

    def med(runs, key):
        values = [r[key] for r in runs if r[key] is not None]
        return b.median(values) if values else float("nan")

    for name, label, ratio in (("config", "GET /auth-service/prod", 0.3), ("status", "GET /api/services/status", 0.5)):
        for connections in (1, 64):
            f = figures[f"{name}-{connections}"]
            q_rps, n_rps = med(f["quendor"], "rps"), med(f["nginx"], "rps")
            q_p50, q_p99 = med(f["quendor"], "p50"), med(f["quendor"], "p99")
            n_p50, n_p99 = med(f["nginx"], "p50"), med(f["nginx"], "p99")
            errors = sorted({e for r in f["quendor"] for e in r["errors"]})
            ours = f"{q_rps:,.0f} req/s, p50 {q_p50:.2f} / p99 {q_p99:.2f} ms"
            if errors:
                ours += " [" + "; ".join(errors) + "]"
            peer = f"nginx {n_rps:,.0f} req/s, p50 {n_p50:.2f} / p99 {n_p99:.2f} ms ({q_rps / n_rps:.2f}x)"
            if connections == 64:
                row("http", f"{label}, {f['bytes']} B, 64 conn", ours, peer,
                    f">= {ratio}x nginx, p99 <= 10 ms", q_rps >= ratio * n_rps and q_p99 <= 10)
            else:
                row("http", f"{label}, {f['bytes']} B, 1 conn", ours, peer)


# table -----------------------------------------------------------------------

def print_table():
    headers = ("benchmark", "quendor", "peer / floor", "target", "verdict")
    cells = [(f"{g}: {n}", q, p, t, v) for g, n, q, p, t, v in ROWS]
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h) for i, h in enumerate(headers)]
    line = "| " + " | ".join(h.ljust(w) for h, w in zip(headers, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for c in cells:
        print("| " + " | ".join(x.ljust(w) for x, w in zip(c, widths)) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--demo-service", required=True)
    parser.add_argument("--child", required=True, help="the built benchchild")
    parser.add_argument("--spawnfloor", required=True)
    parser.add_argument("--runs", type=int, default=3, help="runs per measurement (medians are reported)")
    parser.add_argument("--relaunches", type=int, default=1000, help="relaunches per run")
    parser.add_argument("--sup-relaunches", type=int, default=60,
                        help="relaunches of supervisord (about one a second per program)")
    parser.add_argument("--sup-parallel", type=int, default=1,
                        help="programs crash-looping side by side under supervisord (more than one changes its timing)")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--http-seconds", type=int, default=10)
    parser.add_argument("--server-cpus", default="0-3")
    parser.add_argument("--client-cpus", default="4-7")
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--nginx-workers", type=int, default=4)
    parser.add_argument("--only", default="relaunch,stop,memory,startup,http")
    parser.add_argument("--json")
    args = parser.parse_args()
    for name in ("binary", "demo_service", "child", "spawnfloor"):
        setattr(args, name, os.path.realpath(getattr(args, name)))
    results = {}
    sections = {"relaunch": bench_relaunch, "stop": bench_stop, "memory": bench_memory,
                "startup": bench_startup, "http": bench_http}
    for name in args.only.split(","):
        log(f"== {name}")
        sections[name](args, results)
    print_table()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
