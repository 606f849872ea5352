"""Shared pieces of the whole-process benchmarks and fault scripts: temporary
installations of the agent, its start and orderly stop, loopback HTTP, and
readings from /proc. Standard library only; loopback only."""

import base64
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BUILT_IN_IDS = [
    "message-broker", "orbiskd", "auth-service", "events-service",
    "notification-service", "proxy-service", "visit-request-service", "dalmek-vosta",
]
PASSWORD = "bench-" + base64.b32encode(os.urandom(10)).decode().lower()

# The property files of a complete installation: every file present, every
# service enabled.
PROPERTY_FILES = {
    "dbusers.cfg": """# Installation database settings
dbServerType=mysql
mysql.host=127.0.0.1
mysql.port=3306
mysql.database=tc
mysql.login=tc-user
mysql.pass=bench-password
auth-service.login=auth-user
auth-service.pass=auth-password
postgres.host=127.0.0.1
postgres.port=5432
""",
    "security.cfg": """KeyStore.pkcs12.FilePath=C\\\\\\:\\\\certs\\\\gateway.p12
KeyStore.pkcs12.Password=bench-keystore
REST.Mutualauth.Enabled=1
CRL.Enabled=0
CRL.FilePath=/etc/orbisk/crl.pem
""",
    "ports.cfg": """RestApi.Gateway.Port=8443
RestApi.Gateway.UseTls=1
RestApi.Gateway.Enabled=1
""",
    "visit-request-service.cfg": """visit-request-service.enabled=1
visit-request-service.port=8090
anonymous.auth.enabled=0
guest.password=guest
terminal.password=terminal
personal.data.processing.explanation=Personal data is processed for the visit only.
visit-request.approval.notify-guest=true
""",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def yaml_text(value):
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


class Entry:
    """One managed service of a generated configuration."""

    def __init__(self, command, args=(), health="", service_id=None, tags=None):
        self.command = command
        self.args = list(args)
        self.health = health
        self.id = service_id
        self.tags = tags


def percentile(sorted_values, q):
    if not sorted_values:
        return float("nan")
    index = min(len(sorted_values) - 1, max(0, int(round(q * (len(sorted_values) - 1)))))
    return sorted_values[index]


def median(values):
    values = sorted(values)
    if not values:
        return float("nan")
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


class Installation:
    """A temporary installation: <root>/bin (working directory), conf/qv,
    logs, props. Children carry a marker argument where they accept one, so
    that leftovers can be found in /proc."""

    def __init__(self, binary, entries, extra_properties=None, prefix="quendor-bench-"):
        self.binary = os.path.realpath(binary)
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.port = free_port()
        self.process = None
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        for folder in ("bin", "conf/qv", "logs", "props"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        for name, text in PROPERTY_FILES.items():
            with open(os.path.join(self.root, "props", name), "w") as f:
                f.write(text)
        lines = ["application:", "  properties:"]
        for key, name in (("db", "dbusers.cfg"), ("security", "security.cfg"),
                          ("ports", "ports.cfg"), ("vr", "visit-request-service.cfg")):
            lines.append(f"    {key}: ../props/{name}")
        lines.append("  services:")
        for index, entry in enumerate(entries):
            lines.append("    - start-config:")
            lines.append(f"        command: {yaml_text(entry.command)}")
            lines.append("        args: [" + ", ".join(yaml_text(a) for a in entry.args) + "]")
            lines.append(f"      health: {yaml_text(entry.health)}")
            if index >= len(BUILT_IN_IDS) or entry.id:
                lines.append(f"      id: {yaml_text(entry.id or f'bench-{index}')}")
                lines.append("      type: PROCESS")
                lines.append("      tags: [" + ", ".join(yaml_text(t) for t in (entry.tags or ["Bench"])) + "]")
        for key, value in (extra_properties or {}).items():
            lines.append(f"{key}: {yaml_text(value)}")
        with open(os.path.join(self.root, "conf", "qv", "10-bench.yaml"), "w") as f:
            f.write("\n".join(lines) + "\n")

    @property
    def log_path(self):
        return os.path.join(self.root, "logs", "quendor.log")

    def start(self, cpus=None, extra_args=()):
        env = dict(os.environ)
        env["SECURITY_USERS_EMBEDDED_USERS_ADMIN"] = PASSWORD
        command = [self.binary, f"-Dhttp.port={self.port}", *extra_args]
        if cpus:
            command = ["taskset", "-c", cpus, *command]
        self.stderr_file = open(self.stderr_path, "ab")
        started = time.monotonic()
        self.process = subprocess.Popen(command, cwd=os.path.join(self.root, "bin"), env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.stderr_file,
                                        stderr=subprocess.STDOUT)
        return started

    @property
    def pid(self):
        return self.process.pid

    def wait_ready(self, timeout=20.0, poll=0.001):
        """Seconds from now until the listener answers an HTTP request; raises
        when the agent ends or the bound passes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"the agent ended with {self.process.returncode}: {self.tail()}")
            if http_answers(self.port):
                return time.monotonic()
            time.sleep(poll)
        raise RuntimeError(f"the agent did not answer within {timeout} s: {self.tail()}")

    def tail(self, lines=15):
        text = ""
        for path in (self.stderr_path, self.log_path):
            try:
                with open(path, errors="replace") as f:
                    text += "".join(f.readlines()[-lines:])
            except OSError:
                pass
        return text

    def client(self, timeout=30.0):
        return ApiClient(self.port, timeout)

    def terminate(self, timeout=30.0):
        """TERM and wait; returns (exit status, seconds from TERM to exit)."""
        if self.process is None or self.process.poll() is not None:
            return (self.process.returncode if self.process else None), 0.0
        sent = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        return code, time.monotonic() - sent

    def cleanup(self, marker=None):
        self.terminate()
        if marker:
            kill_marked(marker)
        try:
            self.stderr_file.close()
        except Exception:
            pass
        shutil.rmtree(self.root, ignore_errors=True)


def http_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
            s.sendall(b"GET /q/openapi.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.")
    except OSError:
        return False


class ApiClient:
    """One keep-alive connection to the agent's management API."""

    def __init__(self, port, timeout=30.0):
        self.port = port
        self.timeout = timeout
        self.auth = "Basic " + base64.b64encode(f"admin:{PASSWORD}".encode()).decode()
        self.connection = None

    def request(self, method, path, body=None):
        """Returns (status, body bytes). Retries once on a closed keep-alive
        connection."""
        headers = {"Authorization": self.auth}
        if body is not None:
            headers["Content-Type"] = "application/json"
        for attempt in (0, 1):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
            try:
                self.connection.request(method, path, body=body, headers=headers)
                answer = self.connection.getresponse()
                return answer.status, answer.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError,
                    http.client.BadStatusLine) as error:
                self.close()
                if attempt:
                    raise error
            except Exception:
                self.close()
                raise
        raise AssertionError("unreachable")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


# /proc readings ------------------------------------------------------------

def memory(pid):
    """(VmRSS, PSS) in KiB from smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:"):
                values[parts[0]] = int(parts[1])
    return values.get("Rss:", 0), values.get("Pss:", 0)


def vm_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def oncpu_seconds(pid):
    """Time on CPU of every live thread (schedstat, nanoseconds): finer than
    the clock ticks of utime and stime."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def count_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def count_threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def processes():
    """(pid, ppid, state, cmdline) of every process."""
    result = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                after = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        result.append((int(name), int(after[1]), after[0], cmdline))
    return result


def children_of(pid):
    return [p for p in processes() if p[1] == pid]


def zombies_of(pid):
    return [p for p in processes() if p[1] == pid and p[2] == "Z"]


def ancestors():
    """This process and the processes above it, whose command lines may hold a
    marker too."""
    chain, pid = set(), os.getpid()
    while pid > 1 and pid not in chain:
        chain.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return chain


def marked(marker):
    """Processes whose command line holds the marker (not this one or its
    ancestors)."""
    skip = ancestors()
    return [p for p in processes() if marker in p[3] and p[0] not in skip]


def kill_marked(marker):
    for pid, _, _, _ in marked(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def signals_blocked(pid, signals=(signal.SIGTERM, signal.SIGINT)):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    mask = int(line.split()[1], 16)
                    return all(mask & (1 << (s - 1)) for s in signals)
    except OSError:
        pass
    return False


def last_log_line(path):
    try:
        with open(path, errors="replace") as f:
            lines = [line.rstrip("\n") for line in f if line.strip()]
        return lines[-1] if lines else ""
    except OSError:
        return ""


def read_stamps(path):
    """Sorted (start, end) records of a benchchild stamp file, in ns."""
    records = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    records.append((int(parts[0]), int(parts[1])))
    except OSError:
        pass
    records.sort()
    return records


def relaunch_gaps_ms(records):
    """From one child's end stamp to the next child's start stamp."""
    return [(records[i + 1][0] - records[i][1]) / 1e6 for i in range(len(records) - 1)]


def exit_on_term():
    """TERM (an outer time bound) ends the script through its clean-up code."""
    def handler(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, handler)


def wait_until(predicate, timeout, poll=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(poll)
    return predicate()
