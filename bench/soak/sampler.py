"""Once-a-second readings of one process (descriptors, threads, resident memory) and the
first-quarter / last-quarter summary the verdict is drawn from.
"""

import os
import threading
import time

# /proc/net/tcp state codes.
_ESTABLISHED = "01"
_CLOSE_WAIT = "08"
# Thread name (15 characters at most) of gRPC's default executor.
GRPC_POOL = "default-executo"


def _socket_states():
    """inode -> TCP state code for every TCP socket of this network namespace."""
    states = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    states[fields[9]] = fields[3]
        except OSError:
            continue
    return states


def read(pid):
    """One reading of `pid`, or None once the process is gone.

    `beyond` is the descriptor count less the established TCP connections: listeners,
    files, event and timer descriptors, and sockets that should have been closed (a
    connection left in CLOSE_WAIT counts here). A leak shows up there whatever the load.
    """
    try:
        links = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                links.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                continue  # closed between the listing and the look-up
        threads = rss_kib = None
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    threads = int(line.split()[1])
                elif line.startswith("VmRSS:"):
                    rss_kib = int(line.split()[1])
    except OSError:
        return None
    if threads is None or rss_kib is None:
        return None  # a zombie has no memory lines
    # gRPC's core executor starts threads on demand, up to two per core, and keeps them.
    pool = thread_names(pid).get(GRPC_POOL, 0)
    states = _socket_states()
    inodes = [link[8:-1] for link in links if link.startswith("socket:[")]
    established = sum(1 for i in inodes if states.get(i) == _ESTABLISHED)
    close_wait = sum(1 for i in inodes if states.get(i) == _CLOSE_WAIT)
    return {"fds": len(links), "established": established, "close_wait": close_wait,
            "beyond": len(links) - established, "threads": threads, "grpc_pool": pool,
            "other_threads": threads - pool, "rss_mib": rss_kib / 1024}


def thread_names(pid):
    """Thread name -> count, to tell which pool a changed thread count belongs to."""
    names = {}
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            names[name] = names.get(name, 0) + 1
    except OSError:
        pass
    return names


class Sampler:
    """Reads `pid` every `period` seconds on a thread of its own until stop()."""

    def __init__(self, pid, period=1.0):
        self.pid, self.period = pid, period
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def start(self):
        self._t0 = time.monotonic()
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _loop(self):
        while not self._stop.is_set():
            s = read(self.pid)
            if s is None:
                return
            s["t"] = round(time.monotonic() - self._t0, 2)
            self.samples.append(s)
            # Keep the period steady whatever one reading costs.
            self._stop.wait(self.period - (time.monotonic() - self._t0) % self.period)


METRICS = ("fds", "beyond", "established", "close_wait", "threads", "other_threads", "grpc_pool", "rss_mib")


def quarters(samples):
    """Mean, min and max of each metric over the first and the last quarter of `samples`,
    and the growth of the mean (last - first). None with fewer than four samples."""
    q = len(samples) // 4
    if q == 0:
        return None

    def stats(part, key):
        values = [s[key] for s in part]
        return {"mean": sum(values) / len(values), "min": min(values), "max": max(values)}

    out = {}
    for key in METRICS:
        first, last = stats(samples[:q], key), stats(samples[-q:], key)
        out[key] = {"first": first, "last": last, "growth": last["mean"] - first["mean"]}
    out["samples_per_quarter"] = q
    return out
