"""The results table, the goal ratios and the JSON record of a run."""

import datetime
import json
import os
import platform


def _fmt(value, digits=1):
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:.{digits}f}"
    return str(value)


def table(results):
    header = ("scen", "contender", "throughput", "unit", "p50 ms", "p99 ms", "requests", "non-2xx", "errors",
              "cpu s/10k", "backend cpu", "peak RSS MiB", "checks")
    rows = [header]
    for r in results:
        rows.append((f"S{r['scenario']}", r["contender"], _fmt(r.get("throughput")), r.get("unit", ""),
                     _fmt(r.get("p50_ms"), 2), _fmt(r.get("p99_ms"), 2), _fmt(r.get("requests")),
                     _fmt(r.get("non2xx")), _fmt(r.get("errors")), _fmt(r.get("cpu_s_per_10k"), 2),
                     _fmt(r.get("backend_cpu_s_per_10k"), 2),
                     _fmt(r.get("peak_rss_mib")), "ok" if not (r.get("checks") or r.get("failure")) else "FAILED"))
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(header))]
    lines = ["  ".join(str(cell).rjust(widths[i]) if i >= 2 else str(cell).ljust(widths[i])
                       for i, cell in enumerate(row)) for row in rows]
    lines.insert(1, "-" * len(lines[0]))
    return "\n".join(lines)


def problems(results):
    """Lines describing failed checks, errors and non-2xx answers: never hidden."""
    out = []
    for r in results:
        label = f"S{r['scenario']} {r['contender']}"
        for check in r.get("checks", []):
            out.append(f"{label}: CHECK FAILED: {check}")
        if r.get("non2xx") or r.get("errors"):
            out.append(f"{label}: non-2xx {r.get('non2xx')}, errors {r.get('errors')} ({r.get('error_detail')})")
        if r.get("failure"):
            out.append(f"{label}: RUN FAILED: {r['failure']}")
    return out


def _find(results, scenario, contender):
    for r in results:
        if r["scenario"] == scenario and r["contender"] == contender and not r.get("failure"):
            return r
    return None


def goals(results):
    """Each goal: its text, the measured value, and whether it is met (None: not measured)."""
    out = []

    def ratio(name, s_a, c_a, s_b, c_b, minimum, p99_check=False):
        a, b = _find(results, s_a, c_a), _find(results, s_b, c_b)
        if not a or not b or not b.get("throughput"):
            out.append({"goal": name, "value": None, "met": None})
            return
        value = a["throughput"] / b["throughput"]
        met = value >= minimum
        text = f"{value:.2f}x (goal >= {minimum}x)"
        if p99_check and a.get("p99_ms") is not None and b.get("p99_ms") is not None:
            p99_ok = a["p99_ms"] <= b["p99_ms"]
            met = met and p99_ok
            text += f"; p99 {a['p99_ms']:.2f} vs {b['p99_ms']:.2f} ms ({'no worse' if p99_ok else 'worse'})"
        out.append({"goal": name, "value": round(value, 3), "text": text, "met": met})

    def limit(name, scenario, contender, key, maximum):
        r = _find(results, scenario, contender)
        if not r or r.get(key) is None:
            out.append({"goal": name, "value": None, "met": None})
            return
        out.append({"goal": name, "value": round(r[key], 1), "text": f"{r[key]:.1f} MiB (goal < {maximum} MiB)",
                    "met": r[key] < maximum})

    ratio("S1 veilgate / nginx auth_request", 1, "veilgate", 1, "nginx-auth", 1.5, p99_check=True)
    ratio("S1 veilgate / nginx proxy_pass", 1, "veilgate", 1, "nginx-proxy", 0.6)
    ratio("S2 veilgate / nginx auth_request", 2, "veilgate", 2, "nginx-auth", 1.5, p99_check=True)
    ratio("S2 veilgate / nginx proxy_pass", 2, "veilgate", 2, "nginx-proxy", 0.6)
    ratio("S1 veilgate-tc / nginx auth_request", 1, "veilgate-tc", 1, "nginx-auth", 1.5, p99_check=True)
    ratio("S2 veilgate-tc / nginx auth_request", 2, "veilgate-tc", 2, "nginx-auth", 1.5, p99_check=True)
    ratio("S5 veilgate / nginx grpc_pass", 5, "veilgate", 5, "nginx-grpc", 1.3)
    ratio("S3 / S1 (veilgate)", 3, "veilgate", 1, "veilgate", 0.8)
    ratio("S7 veilgate / direct", 7, "veilgate", 7, "direct", 0.8)
    limit("RSS at 64 busy connections (S1 veilgate, peak)", 1, "veilgate", "peak_rss_mib", 64)
    limit("RSS at 10,000 idle connections (S8 veilgate)", 8, "veilgate", "rss_held_mib", 256)
    return out


def goal_lines(goal_list):
    lines = []
    for g in goal_list:
        state = {True: "MET", False: "MISSED", None: "NOT MEASURED"}[g["met"]]
        lines.append(f"  {g['goal']:<48} {g.get('text', '-'):<58} {state}")
    return lines


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem_kib = 0
    try:
        with open("/proc/meminfo") as f:
            mem_kib = int(f.readline().split()[1])
    except OSError:
        pass
    return {"cores": os.cpu_count(), "cpu_model": model, "kernel": platform.release(),
            "memory_mib": mem_kib // 1024, "load_average_at_start": os.getloadavg()}


def write_json(path, settings, results, goal_list, machine_info):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    record = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
              "machine": machine_info, "settings": settings, "results": results, "goals": goal_list}
    with open(path, "w") as f:
        json.dump(record, f, indent=2, sort_keys=True)
        f.write("\n")
