"""Processes the harness starts: start, readiness, CPU and memory readings, clean stop.

Every process is started in a session of its own and recorded, so that stop_all() (run on
normal exit, on an exception and on SIGINT/SIGTERM) can end it and its children.
"""

import os
import random
import signal
import socket
import subprocess
import time

_STARTED = []
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Proc:
    def __init__(self, name, argv, log_path, cwd=None, env=None, stdin=None, stdout=None):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.popen = subprocess.Popen(
            argv, cwd=cwd, env=env, stdin=stdin,
            stdout=stdout if stdout is not None else self._log, stderr=self._log,
            start_new_session=True)
        self.pid = self.popen.pid
        _STARTED.append(self)

    def alive(self):
        return self.popen.poll() is None

    def log_tail(self, lines=20):
        try:
            with open(self.log_path, "rb") as f:
                return b"".join(f.readlines()[-lines:]).decode(errors="replace")
        except OSError:
            return ""

    def stop(self, grace=5.0):
        if self.alive():
            _signal_group(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                _signal_group(self.pid, signal.SIGKILL)
                self.popen.wait(timeout=grace)
        # Children left in the group (nginx workers) go too.
        _signal_group(self.pid, signal.SIGKILL)
        self._log.close()
        if self in _STARTED:
            _STARTED.remove(self)


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def stop_all():
    for proc in list(reversed(_STARTED)):
        try:
            proc.stop(grace=2.0)
        except Exception:  # noqa: BLE001 - stopping must go on for the others
            pass


def install_signal_handlers():
    def handler(signum, _frame):
        stop_all()
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGTERM, handler)


_ports_given = set()


def _ephemeral_start():
    """The first port of the kernel's ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port to listen on, below the kernel's ephemeral range: a port the kernel handed out
    (bind to 0) can be taken a moment later as the source port of one of the load
    generator's many connections, and the server's bind then fails."""
    low = _ephemeral_start()
    first = 10000 if low > 11000 else 1024
    rng = random.Random()
    for _ in range(1000):
        port = rng.randrange(first, low)
        if port in _ports_given:
            continue
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _ports_given.add(port)
        return port
    raise RuntimeError(f"no free port found in {first}-{low - 1}")


def wait_port(port, proc, timeout=30.0, host="127.0.0.1"):
    """Polls until `port` accepts a connection; fails early if `proc` has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not proc.alive():
            raise RuntimeError(f"{proc.name} exited early:\n{proc.log_tail()}")
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{proc.name} did not open port {port} within {timeout}s:\n{proc.log_tail()}")


def process_tree(pid):
    """`pid` and its direct children (nginx: master and workers)."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            pids.append(int(entry))
    return pids


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime + stime
    return total / CLOCK_TICKS


def memory_kib(pids, key):
    """Sum of a /proc/PID/status entry (VmHWM, VmRSS) over `pids`, in KiB."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total
