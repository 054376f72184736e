"""The soak's traffic, one kind per thread, each tallied separately:

- HTTP kinds: h2load over HTTP/1.1 at a fixed request rate (--rps per connection);
  statuses come from its per-request log;
- gRPC kinds: a batch of veil_load_grpc calls started every second (a rate, and a fresh
  TLS connection each second), answers checked by the client (--expect, message sizes);
- a probe that once a second sends one request of each HTTP kind and checks its content,
  which h2load does not look at.
"""

import collections
import json
import math
import os
import threading
import time

from procs import Proc

# Per-connection rate of the HTTP kinds: low enough for one request in flight per
# connection to keep up when answers take a few milliseconds.
RPS_PER_CONNECTION = 100


class Tally:
    """What one traffic kind got back. `unexpected` maps a reason to its count."""

    def __init__(self, kind, target_per_s, expected_answer):
        self.kind, self.target_per_s, self.expected_answer = kind, target_per_s, expected_answer
        self.answers = 0  # requests or calls that ended, well or not
        self.expected = 0
        self.unexpected = collections.Counter()
        self.first_problem = ""
        self.seconds = 0.0
        self._lock = threading.Lock()

    def add(self, answers=0, expected=0, problems=(), detail=""):
        with self._lock:
            self.answers += answers
            self.expected += expected
            for reason, count in problems:
                if count:
                    self.unexpected[reason] += count
                    if not self.first_problem:
                        self.first_problem = detail or reason

    def as_dict(self):
        return {"kind": self.kind, "expected_answer": self.expected_answer,
                "target_per_s": round(self.target_per_s, 1),
                "achieved_per_s": round(self.answers / self.seconds, 1) if self.seconds else 0.0,
                "answers": self.answers, "expected": self.expected,
                "unexpected": sum(self.unexpected.values()), "unexpected_by_reason": dict(self.unexpected),
                "first_problem": self.first_problem}


def _wait(proc, timeout):
    try:
        proc.popen.wait(timeout=timeout)
    finally:
        proc.stop()
    return proc.popen.returncode


class H2load(threading.Thread):
    """One HTTP kind: `rate` requests per second for `seconds`, one h2load process."""

    def __init__(self, ctx, tally, url, seconds, headers, status, data_file=None):
        super().__init__(daemon=True)
        self.ctx, self.tally, self.url, self.seconds = ctx, tally, url, seconds
        self.headers, self.status, self.data_file = headers, status, data_file

    def run(self):
        connections = max(1, math.ceil(self.tally.target_per_s / RPS_PER_CONNECTION))
        rps = max(1, round(self.tally.target_per_s / connections))
        log = os.path.join(self.ctx.work, f"{self.tally.kind}-requests.log")
        argv = ["h2load", "--h1", "-c", str(connections), "--rps", str(rps), "-m", "1", "-t", "1",
                "-D", str(int(self.seconds)), "--log-file", log]
        for header in self.headers:
            argv += ["-H", header]
        if self.data_file:
            argv += ["-d", self.data_file]
        out_path = os.path.join(self.ctx.logs, f"h2load-{self.tally.kind}.log")
        started = time.monotonic()
        code = _wait(Proc(f"h2load-{self.tally.kind}", argv + [self.url], out_path), self.seconds + 60)
        self.tally.seconds = time.monotonic() - started
        with open(out_path, errors="replace") as f:
            summary = f.read()
        statuses = collections.Counter()
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2:
                        statuses[int(parts[1])] += 1
        errored = timeouts = 0
        for line in summary.splitlines():
            if line.startswith("requests:"):
                # requests: N total, N started, N done, N succeeded, N failed, N errored, N timeout
                numbers = [int(w) for w in line.replace(",", " ").split() if w.isdigit()]
                errored, timeouts = numbers[5], numbers[6]
        problems = [(f"status {s}", n) for s, n in sorted(statuses.items()) if s != self.status]
        problems += [("socket errors", errored), ("timeouts", timeouts)]
        if code != 0:
            problems.append((f"h2load exit status {code}", 1))
        self.tally.add(answers=sum(statuses.values()) + errored + timeouts, expected=statuses[self.status],
                       problems=problems, detail=summary.strip().splitlines()[-1] if code else "")


class GrpcBatches(threading.Thread):
    """One gRPC kind: every second a veil_load_grpc process makes `per_batch` calls."""

    def __init__(self, ctx, tally, target, mode, seconds, per_batch, concurrency, extra=()):
        super().__init__(daemon=True)
        self.ctx, self.tally, self.target, self.mode = ctx, tally, target, mode
        self.seconds, self.per_batch, self.concurrency, self.extra = seconds, per_batch, concurrency, list(extra)

    def run(self):
        started = time.monotonic()
        batch = 0
        while time.monotonic() - started < self.seconds:
            self._one_batch()
            batch += 1
            # A batch that overran its second is followed at once (the rate then falls short).
            time.sleep(max(0.0, started + batch - time.monotonic()))
        self.tally.seconds = time.monotonic() - started

    def _one_batch(self):
        argv = [self.ctx.bin["grpc"], "--target", self.target, "--ca", self.ctx.certs["ca"], "--mode", self.mode,
                "--calls", str(self.per_batch), "--concurrency", str(self.concurrency), "--connections", "1",
                *self.extra]
        out_path = os.path.join(self.ctx.logs, f"grpc-{self.tally.kind}.log")
        code = _wait(Proc(f"grpc-{self.tally.kind}", argv, out_path), 60)
        with open(out_path, errors="replace") as f:
            lines = [line for line in f.read().splitlines() if line.startswith("{")]
        if code != 0 or not lines:
            self.tally.add(answers=self.per_batch, problems=[("client failed", self.per_batch)],
                           detail=f"veil_load_grpc exit status {code}")
            return
        r = json.loads(lines[-1])
        problems = [(f"status {name}", n) for name, n in r["statuses"].items() if name != "OK"]
        problems.append(("wrong content", r["mismatches"]))
        self.tally.add(answers=r["calls_ok"] + r["calls_failed"], expected=r["calls_ok"] - r["mismatches"],
                       problems=problems, detail=r["first_error"] or "")


class Prober(threading.Thread):
    """Once a second, one checked request per HTTP kind: `checks` maps a kind to a function
    returning a list of problems (empty when the answer was right)."""

    def __init__(self, checks, seconds):
        super().__init__(daemon=True)
        self.checks, self.seconds = checks, seconds
        self.tallies = {kind: Tally(f"probe-{kind}", 1.0, "right content") for kind in checks}

    def run(self):
        started = time.monotonic()
        while time.monotonic() - started < self.seconds:
            for kind, check in self.checks.items():
                try:
                    problems = check()
                except Exception as e:  # noqa: BLE001 - a refused connection is a finding too
                    problems = [f"{type(e).__name__}: {e}"]
                self.tallies[kind].add(answers=1, expected=0 if problems else 1,
                                       problems=[("wrong answer", 1 if problems else 0)],
                                       detail="; ".join(problems))
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started) % 1.0))
        for t in self.tallies.values():
            t.seconds = time.monotonic() - started
