"""The soak verdict and its printed form.

It holds when veilgate is still running, no answer was unexpected, and its resources
stayed flat between the first and the last quarter of the sampled window:
- RSS: last-quarter mean at most max(8 MiB, 10 %) above the first-quarter mean (the
  allocator keeps some memory it has used once; a leak grows without end);
- descriptors beyond the established connections: mean at most 2 above (connections
  come and go with the load, anything else should not);
- threads: outside gRPC's default executor, the last quarter never above the first
  quarter's highest count; that executor starts threads on demand up to two per core and
  keeps them, so it is only held to that cap.
A kind answered at under a tenth of its target rate fails it too: h2load counts neither
a refused connection nor a request that never ends, so a stalled gateway shows up only as
missing answers. Between a tenth and 90 % the machine was saturated: noted, not failed.
"""

RSS_SLACK_MIB = 8.0
RSS_SLACK_SHARE = 0.10
FD_SLACK = 2
STALL_SHARE = 0.1
SHORT_SHARE = 0.9


def judge(result):
    cores = result["machine"]["cores"]
    failures = []
    failures += [f"setup: {p}" for p in result.get("setup_problems", [])]
    if "failure" in result:
        failures.append(f"the run broke off: {result['failure'].strip().splitlines()[-1]}")
    if "veilgate_exit" in result:
        failures.append(f"veilgate exited with status {result['veilgate_exit']['status']}")
    for t in result.get("traffic", []):
        if t["unexpected"]:
            failures.append(f"{t['kind']}: {t['unexpected']} unexpected answers {t['unexpected_by_reason']}")
        if t["achieved_per_s"] < STALL_SHARE * t["target_per_s"]:
            failures.append(f"{t['kind']}: answered {t['achieved_per_s']}/s of {t['target_per_s']}/s")
    checks = {}
    s = result.get("summary")
    if s is None:
        failures.append("too few samples to compare quarters")
    else:
        rss_limit = max(RSS_SLACK_MIB, RSS_SLACK_SHARE * s["rss_mib"]["first"]["mean"])
        other = s["other_threads"]
        checks = {  # name -> (value, limit): holds when value <= limit
            "RSS growth MiB": (s["rss_mib"]["growth"], rss_limit),
            "growth of descriptors beyond connections": (s["beyond"]["growth"], FD_SLACK),
            "threads outside gRPC's executor, growth of the max": (other["last"]["max"] - other["first"]["max"], 0),
            "threads in gRPC's executor": (s["grpc_pool"]["last"]["max"], 2 * cores),
        }
        checks = {name: {"value": v, "limit": limit, "ok": v <= limit} for name, (v, limit) in checks.items()}
        failures += [f"{name}: {c['value']:.1f} (limit {c['limit']:.1f})" for name, c in checks.items() if not c["ok"]]
    short = [f"{t['kind']} {t['achieved_per_s']}/s of {t['target_per_s']}/s" for t in result.get("traffic", [])
             if STALL_SHARE * t["target_per_s"] <= t["achieved_per_s"] < SHORT_SHARE * t["target_per_s"]]
    return {"holds": not failures, "failures": failures, "checks": checks, "short_of_target": short,
            "rules": {"rss": f"last-quarter mean <= first-quarter mean + max({RSS_SLACK_MIB:g} MiB, "
                             f"{RSS_SLACK_SHARE:.0%})",
                      "fds": f"descriptors beyond established connections: last-quarter mean <= first + {FD_SLACK}",
                      "threads": "outside gRPC's executor: last-quarter max <= first-quarter max; "
                                 "gRPC's executor <= 2 per core",
                      "errors": "no unexpected answer of any kind; veilgate still running",
                      "stall": f"every kind answered at {STALL_SHARE:.0%} of its target rate or more"}}


LABELS = {"fds": "descriptors", "beyond": "  beyond connections", "established": "  established TCP",
          "close_wait": "  in CLOSE_WAIT", "threads": "threads", "other_threads": "  outside gRPC executor",
          "grpc_pool": "  gRPC executor", "rss_mib": "RSS MiB"}


def render(result):
    lines = []
    if result.get("traffic"):
        lines.append(f"{'traffic':<18}{'expects':<22}{'target/s':>9}{'got/s':>9}{'answers':>10}"
                     f"{'expected':>10}{'unexpected':>11}")
        for t in result["traffic"]:
            lines.append(f"{t['kind']:<18}{t['expected_answer']:<22}{t['target_per_s']:>9.1f}"
                         f"{t['achieved_per_s']:>9.1f}{t['answers']:>10}{t['expected']:>10}{t['unexpected']:>11}")
        for t in result["traffic"]:
            if t["unexpected"]:
                lines.append(f"  {t['kind']}: {t['unexpected_by_reason']}; first: {t['first_problem'][:300]}")
        lines.append("")
    s = result.get("summary")
    if s:
        lines.append(f"veilgate every second, {s['samples_per_quarter']} samples per quarter:")
        lines.append(f"{'':<22}{'first quarter mean (min-max)':>30}{'last quarter mean (min-max)':>30}{'growth':>9}")
        for key, label in LABELS.items():
            m = s[key]
            lines.append(f"{label:<22}{_span(m['first']):>30}{_span(m['last']):>30}{m['growth']:>+9.1f}")
        for name, reading in (("before load", result.get("before_load")), ("after load", result.get("after_load"))):
            if reading:
                lines.append(f"{name}: {reading['fds']} descriptors ({reading['established']} established), "
                             f"{reading['threads']} threads, RSS {reading['rss_mib']:.1f} MiB")
        names = result.get("thread_names", {})
        if names.get("before_load") != names.get("after_load"):
            lines.append(f"threads by name, before load: {names.get('before_load')}")
            lines.append(f"                  after load: {names.get('after_load')}")
        if "veilgate_log_bytes" in result:
            lines.append(f"veilgate log: {result['veilgate_log_bytes'] / 2**20:.1f} MiB written")
        lines.append("")
    if "failure" in result:
        lines.append(result["failure"])
    if "veilgate_exit" in result:
        lines.append(f"veilgate exited with status {result['veilgate_exit']['status']}; log tail:")
        lines.append(result["veilgate_exit"]["log_tail"])
    v = result["verdict"]
    lines.append("rules: " + "; ".join(v["rules"].values()))
    if v["short_of_target"]:
        lines.append(f"short of target (machine saturated; try a lower --rate-fraction): "
                     + ", ".join(v["short_of_target"]))
    lines.append("verdict: " + ("HOLDS" if v["holds"] else "FAILS"))
    lines += [f"  - {f}" for f in v["failures"]]
    return "\n".join(lines)


def _span(stats):
    low, high = (f"{v:.1f}" if isinstance(v, float) else str(v) for v in (stats["min"], stats["max"]))
    return f"{stats['mean']:.1f} ({low}-{high})"
