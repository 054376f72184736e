"""Load harness driver: runs the scenarios, prints the table and the goal ratios, and
writes bench/results/latest.json. Started by bench/load/run, which builds the programs.
"""

import argparse
import os
import resource
import shutil
import sys
import tempfile
import traceback

import report
import scenarios
from certs import make_certificates
from procs import install_signal_handlers, stop_all


class Context:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        build = os.path.join(root, args.build_dir)
        self.bin = {"backend": os.path.join(build, "bench/load/veil_load_backend"),
                    "grpc": os.path.join(build, "bench/load/veil_load_grpc"),
                    "veilgate": os.path.join(build, "src/cmd/veilgate/veilgate")}
        for name, path in self.bin.items():
            if not os.access(path, os.X_OK):
                raise SystemExit(f"missing {name} program {path}; build it first (bench/load/run builds it)")
        self.work = tempfile.mkdtemp(prefix="veil-load-")
        self.logs = os.path.join(self.work, "logs")
        os.makedirs(self.logs)
        self.certs = make_certificates(os.path.join(self.work, "certs"))
        self.python = sys.executable


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bench/load/run", description=__doc__)
    p.add_argument("--root", required=True, help="the checkout")
    p.add_argument("--build-dir", default="build/release")
    p.add_argument("--duration", type=float, default=10, help="measured seconds per run (default 10)")
    p.add_argument("--warmup", type=float, default=2, help="warm-up seconds before each run (default 2)")
    p.add_argument("--rounds", type=int, default=1,
                   help="run every scenario this many times (each round runs them all, the contenders "
                        "taking turns) and keep each contender's median run (default 1)")
    p.add_argument("--scenarios", default="1,2,3,4,5,6,7,8", help="comma-separated list (default all)")
    p.add_argument("--contenders", default="", help="only these contenders (comma-separated)")
    p.add_argument("--connections", type=int, default=64, help="wrk connections (default 64)")
    p.add_argument("--loader-threads", type=int, default=2, help="wrk and h2load threads (default 2)")
    p.add_argument("--h2-clients", type=int, default=16, help="S2 h2load connections (default 16)")
    p.add_argument("--h2-streams", type=int, default=4, help="S2 streams per connection (default 4)")
    p.add_argument("--grpc-clients", type=int, default=4, help="S5/S6 connections (default 4)")
    p.add_argument("--grpc-streams", type=int, default=16, help="S5/S6 calls per connection (default 16)")
    p.add_argument("--stream-concurrency", type=int, default=4, help="S7 concurrent streams (default 4)")
    p.add_argument("--idle-connections", type=int, default=10000, help="S8 connections (default 10000)")
    p.add_argument("--nginx-workers", type=int, default=1, help="nginx worker processes (default 1)")
    p.add_argument("--veilgate-threads", type=int, default=None,
                   help="veilgate listen.http.limits.threads, its event loops (default: as many as nginx's "
                        "workers, so both get the same share of the cores; 0: one per core)")
    p.add_argument("--veilgate-grpc-connections", type=int, default=0,
                   help="veilgate connectionsPerHost, its gRPC connections to each backend host "
                        "(0: the gateway's default, one per two cores)")
    p.add_argument("--backend-threads", type=int, default=0, help="load backend HTTP threads (0: one per core)")
    p.add_argument("--token-lookup", default="light", choices=["light", "library"],
                   help="where veilgate's per-request token look-up goes in S1-S4: the backend's light gRPC "
                        "server (default) or its gRPC-library server, which costs the backend several times more "
                        "CPU per call")
    p.add_argument("--log-level", default="warn", choices=["warn", "error", "info"],
                   help="veilgate logging.level (default warn)")
    p.add_argument("--output", default="bench/results/latest.json", help="JSON result path, relative to the root")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder (configs, logs)")
    args = p.parse_args(argv)
    if args.veilgate_threads is None:
        args.veilgate_threads = args.nginx_workers
    return args


def settings_of(args):
    s = {k: v for k, v in vars(args).items() if k not in ("root", "keep")}
    s["notes"] = [
        f"veilgate runs in mode prod with logging.level {args.log_level}; nginx has access_log off",
        f"nginx: {args.nginx_workers} worker(s), upstream keepalive 64, keepalive_requests 1000000",
        f"veilgate: {args.veilgate_threads or 'one per core'} HTTP event loop(s), "
        f"{args.veilgate_grpc_connections or 'the default number of'} gRPC connection(s) per backend host",
        "load generators, contenders and the backend share this machine's cores",
        f"veilgate's token look-up in S1-S4 goes to the backend's {args.token_lookup} gRPC server "
        "(light: HTTP/2 on an event loop of its own; library: the gRPC library's server)",
        "cpu s/10k: user+system CPU seconds of the contender's processes per 10,000 requests "
        "(S7: per 10,000 messages of 1 MiB); direct: the backend's",
        "backend cpu: the same for the stand-in backend in the same window",
        "peak RSS: VmHWM (nginx: master + workers summed); S8 also records VmRSS while held",
    ]
    if args.rounds > 1:
        s["notes"].append(f"each row is the median of {args.rounds} runs by throughput; every round runs every "
                          "scenario, the contenders taking turns; 'rounds' in the JSON lists every run's throughput")
    return s


def measure_once(ctx, number, contender, title, round_number, rounds):
    label = f"S{number} {contender}" + (f" (round {round_number} of {rounds})" if rounds > 1 else "")
    print(f"{label}: {title} ...", flush=True)
    try:
        if number == 8:
            r = scenarios.measure_idle(ctx, contender, ctx.args.idle_connections)
        else:
            r = scenarios.measure(ctx, number, contender)
    except Exception as e:  # noqa: BLE001 - one failed run must not hide the others
        traceback.print_exc()
        r = {"failure": str(e)[-800:], "checks": [], "throughput": None}
    r.update({"scenario": number, "contender": contender, "title": title})
    tput = r.get("throughput")
    print(f"    -> {tput if tput is None else round(tput, 1)} {r.get('unit', '')}, "
          f"checks {'ok' if not r.get('checks') else r['checks']}", flush=True)
    return r


def median_run(measured):
    """The run with the median throughput (the lower middle one of an even count); a failed
    run is kept instead, so that no failure is hidden behind a good round. Every round's
    throughput is recorded with it."""
    failed = [r for r in measured if r.get("failure") or r.get("throughput") is None]
    if failed:
        chosen = dict(failed[0])
    else:
        ordered = sorted(measured, key=lambda r: r["throughput"])
        chosen = dict(ordered[(len(ordered) - 1) // 2])
    if len(measured) > 1:
        chosen["rounds"] = [r.get("throughput") for r in measured]
    return chosen


def chosen_scenarios(text):
    """The scenario numbers of a list such as "1,5" or "S1,S5"; exits with a message on
    anything else."""
    chosen = []
    for item in (s.strip() for s in text.split(",")):
        if not item:
            continue
        number = item[1:] if item[:1] in ("S", "s") else item
        if not number.isdigit() or int(number) not in scenarios.SCENARIOS:
            known = ", ".join(str(n) for n in sorted(scenarios.SCENARIOS))
            sys.exit(f"--scenarios: unknown scenario {item!r} (known: {known})")
        chosen.append(int(number))
    return chosen


def main(argv):
    args = parse_args(argv)
    install_signal_handlers()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, max(soft, args.idle_connections * 2 + 1000))
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    ctx = Context(args, args.root)
    chosen = chosen_scenarios(args.scenarios)
    only = set(c for c in args.contenders.split(",") if c)
    results = []
    print(f"work folder: {ctx.work}", flush=True)
    try:
        runs = {number: {c: [] for c in scenarios.SCENARIOS[number][1] if not only or c in only}
                for number in chosen}
        # Every round runs every scenario, the contenders taking turns within it, so a
        # machine that slows down or speeds up for minutes weighs on one round of each
        # scenario and contender alike, not on every round of the one it happened during
        # (ratios between scenarios would carry that).
        for round_number in range(1, max(1, args.rounds) + 1):
            for number in chosen:
                title = scenarios.SCENARIOS[number][0]
                for contender, measured in runs[number].items():
                    measured.append(measure_once(ctx, number, contender, title, round_number, args.rounds))
        for number in chosen:
            for contender, measured in runs[number].items():
                results.append(median_run(measured))
    finally:
        stop_all()

    print()
    print(report.table(results))
    issues = report.problems(results)
    if issues:
        print("\nErrors and failed checks:")
        for line in issues:
            print("  " + line)
    goal_list = report.goals(results)
    print("\nGoals:")
    for line in report.goal_lines(goal_list):
        print(line)
    settings = settings_of(args)
    print("\nNotes:")
    for note in settings["notes"]:
        print("  " + note)
    output = os.path.join(args.root, args.output)
    report.write_json(output, settings, results, goal_list, report.machine())
    print(f"\nwritten: {output}")
    if not args.keep:
        shutil.rmtree(ctx.work, ignore_errors=True)
    else:
        print(f"kept: {ctx.work}")
    return 1 if any(r.get("failure") for r in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
