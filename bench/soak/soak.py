"""Soak run: veilgate under a long, mixed, rate-limited load, sampled every second.

Starts the load backend and veilgate the way the load harness does, measures capacity
(a short wrk run of the catch-all GET) unless given, then sends a mix of HTTP and gRPC
traffic at a fraction of it. Prints errors per traffic kind and the first/last-quarter
readings of veilgate's descriptors, threads and memory, then a verdict; writes the same
as JSON. Exit status 0 when the verdict holds, 1 otherwise.
"""

import argparse
import datetime
import json
import os
import shutil
import sys
import time
import traceback
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load", "harness"))

import loaders  # noqa: E402
import report  # noqa: E402
import sampler  # noqa: E402
import scenarios  # noqa: E402
import traffic  # noqa: E402
import verdict  # noqa: E402
from contenders import TOKEN, Backend  # noqa: E402
from main import Context  # noqa: E402
from procs import install_signal_handlers, stop_all  # noqa: E402

# Share of the total rate per traffic kind. Server streams are not part of the split: a
# few calls a second of 1 MiB messages, whatever the capacity.
SHARES = {"get": 0.50, "post": 0.15, "search": 0.10, "bad-token": 0.05, "grpc-getchannel": 0.10,
          "grpc-getrecord": 0.10}
STREAM_CALLS_PER_S = 3
STREAM_MESSAGES = 4
GRPC_CONCURRENCY = 4
TAIL_S = 3


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bench/soak/run", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True, help="the checkout")
    p.add_argument("--duration", type=float, default=120, help="sampled seconds of mixed load (default 120)")
    # The allocator's per-thread arenas keep reaching new high-water marks for about the
    # first minute of mixed load; sampling that climb would read as a leak.
    p.add_argument("--warmup", type=float, default=60,
                   help="seconds of mixed load before sampling starts (default 60)")
    p.add_argument("--rate-fraction", type=float, default=0.7, help="share of the capacity to send (default 0.7)")
    p.add_argument("--capacity", type=float, default=0,
                   help="requests per second taken as capacity (default: measure with a 5 s wrk run)")
    p.add_argument("--build-dir", default="build/release")
    p.add_argument("--log-level", default="warn", choices=["warn", "error", "info"])
    p.add_argument("--output", default="bench/results/soak.json", help="JSON result path, relative to the root")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder (configs, logs)")
    args = p.parse_args(argv)
    if args.duration < 8 or not 0 < args.rate_fraction <= 1:
        p.error("--duration must be at least 8 s (two samples per quarter) and --rate-fraction in (0, 1]")
    return args


def harness_context(args):
    """The load harness's context (programs, temporary folder, certificates) with its
    settings for the processes it starts."""
    settings = types.SimpleNamespace(build_dir=args.build_dir, log_level=args.log_level,
                                     veilgate_threads=0, veilgate_grpc_connections=0, backend_threads=0)
    return Context(settings, args.root)


def http_checks(ctx, base, expected):
    def bad_token():
        status, _ = scenarios.http_call(ctx, base.http_url, "GET", scenarios.CATALOG_PATH, token="wrong-token")
        return [] if status == 401 else [f"GET with a wrong token answered {status}, not 401"]

    return {"get": lambda: scenarios.check_catalog(ctx, base),
            "post": lambda: scenarios.check_item(ctx, base, expected),
            "search": lambda: scenarios.check_search(ctx, base, expected),
            "bad-token": bad_token}


def grpc_checks(ctx, base, expected):
    return (scenarios.check_grpc(ctx, base, "getchannel", expected["channel_id"])
            + scenarios.check_grpc(ctx, base, "getrecord", expected["record_source_enc_key_plain"])
            + scenarios.check_grpc(ctx, base, "stream", message_bytes=1 << 20, messages_per_call=2))


def start_traffic(ctx, base, expected, total_rate, seconds):
    """Starts every traffic kind for `seconds`; returns the threads and their tallies."""
    def tally(kind, answer):
        return traffic.Tally(kind, total_rate * SHARES[kind], answer)

    auth = f"Authorization: Bearer {TOKEN}"
    json_type = "Content-Type: application/json"
    files = {}
    for name, text in (("item", expected["item_request_body"]), ("search", scenarios.SEARCH_BODY)):
        files[name] = os.path.join(ctx.work, f"{name}-body.json")
        with open(files[name], "w") as f:
            f.write(text)
    url = base.http_url
    threads = [
        traffic.H2load(ctx, tally("get", "200"), url + scenarios.CATALOG_PATH, seconds, [auth], 200),
        traffic.H2load(ctx, tally("post", "201"), url + expected["item_path"], seconds, [auth, json_type], 201,
                       files["item"]),
        traffic.H2load(ctx, tally("search", "200"), url + "/v2/channels/search", seconds, [auth, json_type], 200,
                       files["search"]),
        traffic.H2load(ctx, tally("bad-token", "401"), url + scenarios.CATALOG_PATH, seconds,
                       ["Authorization: Bearer wrong-token"], 401),
    ]
    for kind, mode, expect in (("grpc-getchannel", "getchannel", expected["channel_id"]),
                               ("grpc-getrecord", "getrecord", expected["record_source_enc_key_plain"])):
        t = tally(kind, "OK, expected content")
        threads.append(traffic.GrpcBatches(ctx, t, base.grpc_target, mode, seconds, max(1, round(t.target_per_s)),
                                           GRPC_CONCURRENCY, ["--expect", expect]))
    stream = traffic.Tally("grpc-stream", STREAM_CALLS_PER_S, f"OK, {STREAM_MESSAGES} x 1 MiB")
    threads.append(traffic.GrpcBatches(ctx, stream, base.grpc_target, "stream", seconds, STREAM_CALLS_PER_S,
                                       STREAM_CALLS_PER_S, ["--message-bytes", str(1 << 20),
                                                            "--messages-per-call", str(STREAM_MESSAGES)]))
    prober = traffic.Prober(http_checks(ctx, base, expected), seconds)
    threads.append(prober)
    for t in threads:
        t.start()
    tallies = [t.tally for t in threads if hasattr(t, "tally")]
    tallies += prober.tallies.values()
    return threads, tallies


def soak(args, ctx, result):
    backend = Backend(ctx, "soak")
    base = scenarios.start_contender(ctx, "soak", "veilgate", backend)  # plain HTTP, TLS gRPC
    result["veilgate_pid"] = base.proc.pid
    try:
        drive(args, ctx, result, backend, base)
    finally:
        code = base.proc.popen.poll()
        if code is not None:
            # Error entries carry long stack traces: keep the end of each line only.
            tail = [line[-300:] for line in base.proc.log_tail(12).splitlines()]
            result["veilgate_exit"] = {"status": code, "log_tail": "\n".join(tail)}


def drive(args, ctx, result, backend, base):
    expected = backend.stats()["expected"]
    # One checked request of each kind first; the wrong-token one also takes veilgate's
    # one-off cost of its first error entry out of the sampled window.
    setup = [p for check in http_checks(ctx, base, expected).values() for p in check()]
    setup += grpc_checks(ctx, base, expected)
    result["setup_problems"] = setup
    if setup:
        return

    if args.capacity:
        result["capacity"] = {"per_s": args.capacity, "measured": False}
    else:
        print("measuring capacity: wrk, GET through the catch-all, 64 connections, 5 s ...", flush=True)
        w = loaders.wrk(base.http_url + scenarios.CATALOG_PATH, 5, 64, 2, [f"Authorization: Bearer {TOKEN}"])
        result["capacity"] = {"per_s": w["throughput"], "measured": True, "wrk": w}
    total = result["capacity"]["per_s"] * args.rate_fraction
    result["total_rate_per_s"] = total
    print(f"capacity {result['capacity']['per_s']:.0f} req/s; soaking at {total:.0f} req/s "
          f"({args.warmup:.0f} s warm-up, {args.duration:.0f} s sampled) ...", flush=True)

    time.sleep(3)  # let the capacity run's connections close before the baseline reading
    result["before_load"] = sampler.read(base.proc.pid)
    result["thread_names"] = {"before_load": sampler.thread_names(base.proc.pid)}
    # The load outlasts the sampled window a little, so that no reading falls into the
    # loaders' own start or wind-down.
    started = time.monotonic()
    threads, tallies = start_traffic(ctx, base, expected, total, args.warmup + args.duration + TAIL_S)
    time.sleep(args.warmup)
    probe = sampler.Sampler(base.proc.pid)
    probe.start()
    time.sleep(max(0.0, started + args.warmup + args.duration - time.monotonic()))
    probe.stop()
    for t in threads:
        t.join()
    result["samples"] = probe.samples
    time.sleep(3)  # let closed connections settle before the after-load reading
    result["after_load"] = sampler.read(base.proc.pid)
    result["thread_names"]["after_load"] = sampler.thread_names(base.proc.pid)
    stats = backend.stats()["stats"]
    result["backend"] = stats
    post = next(t for t in tallies if t.kind == "post")
    # Bodies that reached the backend without their fields encrypted are wrong answers too.
    post.add(problems=[("backend got unencrypted bodies", stats["items_not_encrypted"])])
    result["traffic"] = [t.as_dict() for t in tallies]
    result["veilgate_log_bytes"] = os.path.getsize(base.proc.log_path)


def main(argv):
    args = parse_args(argv)
    install_signal_handlers()
    ctx = harness_context(args)
    result = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
              "settings": {k: v for k, v in vars(args).items() if k not in ("root", "keep")},
              "machine": report.machine()}
    result["settings"]["shares"] = SHARES
    result["settings"]["stream"] = {"calls_per_s": STREAM_CALLS_PER_S, "messages_per_call": STREAM_MESSAGES,
                                    "message_bytes": 1 << 20}
    print(f"work folder: {ctx.work}", flush=True)
    try:
        soak(args, ctx, result)
    except Exception:  # noqa: BLE001 - reported in the verdict and the JSON
        result["failure"] = traceback.format_exc()[-1500:]
    finally:
        stop_all()
    result["summary"] = sampler.quarters(result.get("samples", []))
    result["verdict"] = verdict.judge(result)
    print()
    print(verdict.render(result))
    output = os.path.join(args.root, args.output)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w") as f:
        json.dump(result, f, indent=2)
    print(f"\nwritten: {output}")
    if args.keep:
        print(f"kept: {ctx.work}")
    else:
        shutil.rmtree(ctx.work, ignore_errors=True)
    return 0 if result["verdict"]["holds"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
