"""The eight scenarios: for each contender, start it fresh beside a fresh backend, check
that one request does what it should, warm up, then measure under load.
"""

import http.client
import json
import os
import select
import ssl
import subprocess

import loaders
import texts
from contenders import TOKEN, Backend, Nginx, Veilgate
from procs import Proc, cpu_seconds, memory_kib

AUTH = f"Authorization: Bearer {TOKEN}"
CATALOG_PATH = "/v1/catalog/lectures?page=1"
SEARCH_BODY = json.dumps({"value": "Distributed Systems Lecture", "page": 1, "limit": 18})


class Endpoint:
    """Where a contender listens, and the processes whose CPU and memory are its cost."""

    def __init__(self, name, proc, pids, http_url=None, grpc_target=None, stop=None):
        self.name, self.proc, self._pids = name, proc, pids
        self.http_url, self.grpc_target, self._stop = http_url, grpc_target, stop

    def pids(self):
        return self._pids()

    def exit_problem(self):
        """A text when the contender's main process has ended, else None."""
        code = self.proc.popen.poll()
        if code is None:
            return None
        return f"{self.name} exited with status {code} during the run:\n{self.proc.log_tail(8)[-1500:]}"

    def stop(self):
        if self._stop:
            self._stop()


def start_contender(ctx, tag, name, backend, https=False, http_scenario=False):
    if name == "direct":
        return Endpoint(name, backend.proc, backend.pids, f"http://127.0.0.1:{backend.http_port}",
                        f"127.0.0.1:{backend.grpc_port}")
    scheme = "https" if https else "http"
    if name in ("veilgate", "veilgate-tc"):
        v = Veilgate(ctx, tag, backend, https, token_cache=(name == "veilgate-tc"),
                     light_lookup=http_scenario and ctx.args.token_lookup == "light")
        return Endpoint(name, v.proc, v.pids, f"{scheme}://127.0.0.1:{v.http_port}", f"127.0.0.1:{v.grpc_port}", v.stop)
    mode = {"nginx-proxy": "proxy", "nginx-auth": "auth", "nginx-grpc": "grpc"}[name]
    n = Nginx(ctx, tag, backend, mode, https or mode == "grpc")
    return Endpoint(name, n.proc, n.pids, f"{scheme}://127.0.0.1:{n.port}", f"127.0.0.1:{n.port}", n.stop)


# ---- one-request checks ---------------------------------------------------------------

def http_call(ctx, base_url, method, path, body=None, token=TOKEN):
    scheme, _, hostport = base_url.partition("://")
    host, port = hostport.split(":")
    if scheme == "https":
        conn = http.client.HTTPSConnection(host, int(port), timeout=15,
                                           context=ssl.create_default_context(cafile=ctx.certs["ca"]))
    else:
        conn = http.client.HTTPConnection(host, int(port), timeout=15)
    headers = {"Content-Type": "application/json"} if body else {}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    status, data = answer.status, answer.read()
    conn.close()
    return status, data


def json_or_none(data):
    try:
        return json.loads(data)
    except ValueError:
        return None


def check_catalog(ctx, ep):
    status, data = http_call(ctx, ep.http_url, "GET", CATALOG_PATH)
    body = json_or_none(data)
    if status != 200 or not isinstance(body, dict) or body.get("source") != "veil-load":
        return [f"GET with token: status {status}, body {data[:120]!r}"]
    return []


def check_refusal(ctx, ep, scenario):
    """A guarded contender must refuse a wrong token. Run after the readings: veilgate's
    first error entry captures a symbolized stack trace, whose one-off memory would
    otherwise count as the load's."""
    if scenario not in (1, 2, 8) or ep.name not in ("veilgate", "veilgate-tc", "nginx-auth"):
        return []
    status, _ = http_call(ctx, ep.http_url, "GET", CATALOG_PATH, token="wrong-token")
    return [] if status == 401 else [f"GET with a wrong token answered {status}, not 401"]


def check_item(ctx, ep, expected):
    status, data = http_call(ctx, ep.http_url, "POST", expected["item_path"], expected["item_request_body"])
    body = json_or_none(data)
    if status != 201 or not isinstance(body, dict) or body.get("name") != expected["item_name_plain"] \
            or body.get("title") != expected["item_title_plain"]:
        return [f"POST item: status {status}, fields not decrypted: {data[:160]!r}"]
    return []


def check_search(ctx, ep, expected):
    status, data = http_call(ctx, ep.http_url, "POST", "/v2/channels/search", SEARCH_BODY)
    body = json_or_none(data)
    channels = body.get("channels") if isinstance(body, dict) else None
    if status != 200 or not channels or channels[0].get("name") != expected["channel_search_first_name"]:
        return [f"channel search: status {status}, body {data[:160]!r}"]
    return []


def check_grpc(ctx, ep, mode, expect=None, **extra):
    r = loaders.grpc_load(ctx.bin["grpc"], ep.grpc_target, ctx.certs["ca"], mode, calls=1, concurrency=1,
                          expect=expect, **extra)
    if r["requests"] != 1 or r["non2xx"] or r["errors"]:
        return [f"one {mode} call: {r['error_detail']}"]
    return []


# ---- the scenarios ----------------------------------------------------------------------

def run_http(ctx, ep, backend, scenario, seconds):
    """wrk (HTTP/1.1) or h2load (HTTP/2) against the contender's HTTP side."""
    expected = backend.stats()["expected"]
    if scenario in (1, 8):
        path, script = CATALOG_PATH, None
    elif scenario == 3:
        bodies = texts.varied_item_bodies(expected["item_request_body"])
        path, script = expected["item_path"], loaders.wrk_post_bodies_script(os.path.join(ctx.work, "item.lua"), bodies)
    else:  # 4
        body = os.path.join(ctx.work, "search-body.json")
        with open(body, "w") as f:
            f.write(SEARCH_BODY)
        path, script = "/v2/channels/search", loaders.wrk_post_script(os.path.join(ctx.work, "search.lua"), body)
    if scenario == 2:
        return loaders.h2load(ep.http_url + CATALOG_PATH, seconds, ctx.args.h2_clients, ctx.args.h2_streams,
                              ctx.args.loader_threads, [f"authorization: Bearer {TOKEN}"], os.path.join(ctx.work, "h2load.log"))
    return loaders.wrk(ep.http_url + path, seconds, ctx.args.connections, ctx.args.loader_threads, [AUTH], script)


def run_grpc(ctx, ep, backend, scenario, seconds):
    expected = backend.stats()["expected"]
    if scenario == 5:
        request = loaders.grpc_frame(os.path.join(ctx.work, "get-channel.bin"),
                                     loaders.proto_string_field(1, expected["channel_id"]))
        headers = ["content-type: application/grpc", "te: trailers"]
        return loaders.h2load(f"https://{ep.grpc_target}/api_video.Api/GetChannel", seconds, ctx.args.grpc_clients,
                              ctx.args.grpc_streams, ctx.args.loader_threads, headers,
                              os.path.join(ctx.work, "h2load.log"), data_file=request)
    if scenario == 6:
        expect = expected["record_source_enc_key_cipher" if ep.name == "direct" else "record_source_enc_key_plain"]
        return loaders.grpc_load(ctx.bin["grpc"], ep.grpc_target, ctx.certs["ca"], "getrecord", seconds=seconds,
                                 concurrency=ctx.args.grpc_clients * ctx.args.grpc_streams,
                                 connections=ctx.args.grpc_clients, expect=expect)
    return loaders.grpc_load(ctx.bin["grpc"], ep.grpc_target, ctx.certs["ca"], "stream", seconds=seconds,
                             concurrency=ctx.args.stream_concurrency, connections=2, message_bytes=1 << 20,
                             messages_per_call=16)


def smoke(ctx, ep, backend, scenario):
    expected = backend.stats()["expected"]
    if scenario in (1, 2, 8):
        return check_catalog(ctx, ep)
    if scenario == 3:
        return check_item(ctx, ep, expected)
    if scenario == 4:
        return check_search(ctx, ep, expected)
    if scenario == 5:
        return check_grpc(ctx, ep, "getchannel", expected["channel_id"])
    if scenario == 6:
        key = "record_source_enc_key_cipher" if ep.name == "direct" else "record_source_enc_key_plain"
        return check_grpc(ctx, ep, "getrecord", expected[key])
    return check_grpc(ctx, ep, "stream", message_bytes=1 << 20, messages_per_call=2)


def cross_check(ep, scenario, r, stats):
    """Compares what the load generator counted as answered with what reached the backend."""
    ok = r["requests"] - r["non2xx"] - r["errors"] if r["unit"] != "MB/s" else 0
    failures = []
    if scenario in (1, 2, 3, 4) and ep.name == "veilgate" and stats["token_accepted"] < ok:
        failures.append(f"only {stats['token_accepted']} token look-ups for {ok} answers")
    if ep.name == "nginx-auth" and stats["auth_allowed"] < ok:
        failures.append(f"only {stats['auth_allowed']} auth sub-requests for {ok} answers")
    if scenario == 3 and (stats["items_not_encrypted"] or stats["items_encrypted"] < ok):
        failures.append(f"backend saw {stats['items_encrypted']} rewritten and "
                        f"{stats['items_not_encrypted']} unrewritten bodies for {ok} answers")
    if scenario == 5 and stats["get_channel"] < ok:
        # h2load counts HTTP 200 as success even when the gRPC status says otherwise.
        r["errors"] += ok - stats["get_channel"]
        failures.append(f"backend served {stats['get_channel']} GetChannel calls for {ok} HTTP 200 answers")
    return failures


def measure(ctx, scenario, contender):
    tag = f"s{scenario}-{contender}"
    https = scenario == 2
    backend = Backend(ctx, tag)
    ep = None
    try:
        ep = start_contender(ctx, tag, contender, backend, https, http_scenario=scenario in (1, 2, 3, 4))
        checks = smoke(ctx, ep, backend, scenario)
        load = run_http if scenario in (1, 2, 3, 4) else run_grpc
        if ctx.args.warmup > 0:
            load(ctx, ep, backend, scenario, ctx.args.warmup)
        pids = ep.pids()
        # The backend's share shows how the shared machine's CPU was spent on each request.
        backend_pids = backend.pids()
        cpu_before, backend_cpu_before = cpu_seconds(pids), cpu_seconds(backend_pids)
        r = load(ctx, ep, backend, scenario, ctx.args.duration)
        cpu = cpu_seconds(pids) - cpu_before
        backend_cpu = cpu_seconds(backend_pids) - backend_cpu_before
        r["peak_rss_mib"] = memory_kib(ep.pids(), "VmHWM") / 1024
        ended = ep.exit_problem()
        if ended:
            raise RuntimeError(ended)
        stats = backend.stats()["stats"]
        checks += cross_check(ep, scenario, r, stats)
        checks += check_refusal(ctx, ep, scenario)
        if not r["requests"]:
            checks.append("no request completed in the measured window")
        units = r.get("messages") if r["unit"] == "MB/s" else r["requests"]
        r["cpu_s_per_10k"] = cpu * 10000 / units if units else None
        r["cpu_s"] = cpu
        r["backend_cpu_s_per_10k"] = backend_cpu * 10000 / units if units else None
        r["backend"] = stats
        r["checks"] = checks
        r["load_average_1m"] = os.getloadavg()[0]
        return r
    finally:
        if ep:
            ep.stop()
        backend.stop()


def measure_idle(ctx, contender, count):
    """Scenario 8: `count` idle keep-alive connections held against the contender."""
    tag = f"s8-{contender}"
    backend = Backend(ctx, tag)
    ep = None
    try:
        ep = start_contender(ctx, tag, contender, backend)
        checks = smoke(ctx, ep, backend, 8)
        rss_before = memory_kib(ep.pids(), "VmRSS") / 1024
        port = int(ep.http_url.rsplit(":", 1)[1])
        client = Proc("idle-client", loaders.idle_client_argv(ctx.python, loaders.idle_client_path(), port, count,
                                                              TOKEN),
                      os.path.join(ctx.logs, f"{tag}-client.log"), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([client.popen.stdout], [], [], 180)
        if not ready:
            raise RuntimeError("idle client did not report within 180 s")
        opened = json.loads(client.popen.stdout.readline())
        rss_held = memory_kib(ep.pids(), "VmRSS") / 1024
        ended = ep.exit_problem()
        if ended:
            raise RuntimeError(ended)
        hwm = memory_kib(ep.pids(), "VmHWM") / 1024
        client.popen.stdin.close()
        tail = client.popen.stdout.readline()
        client.popen.wait(timeout=60)
        client.stop()
        closed = json.loads(tail).get("closed_by_server_while_held", 0) if tail else None
        checks += check_refusal(ctx, ep, 8)
        non2xx = opened["held"] - opened["answered_2xx"]
        errors = opened["failed"] + opened["unanswered"] + (closed or 0)
        if opened["answered_2xx"] < count:
            checks.append(f"only {opened['answered_2xx']} of {count} connections answered 2xx "
                          f"(statuses {opened['statuses']}, failed {opened['failed']})")
        return {"requests": opened["held"], "throughput": float(opened["answered_2xx"]), "unit": "idle conns",
                "p50_ms": None, "p99_ms": None, "non2xx": non2xx, "errors": errors,
                "error_detail": f"failed {opened['failed']}, unanswered {opened['unanswered']}, "
                                f"closed by server while held {closed}",
                "protocol": "http/1.1", "peak_rss_mib": hwm, "rss_before_mib": rss_before,
                "rss_held_mib": rss_held, "cpu_s_per_10k": None, "checks": checks,
                "backend": backend.stats()["stats"]}
    finally:
        if ep:
            ep.stop()
        backend.stop()


SCENARIOS = {
    1: ("HTTP/1.1 GET catch-all, 1 KiB JSON (wrk)", ["direct", "nginx-proxy", "nginx-auth", "veilgate", "veilgate-tc"]),
    2: ("HTTPS HTTP/2 GET catch-all (h2load)", ["nginx-proxy", "nginx-auth", "veilgate", "veilgate-tc"]),
    3: ("POST 1 KiB JSON, instruction: 3 enc + ts_vector + 3 dec (wrk)", ["veilgate"]),
    4: ("POST /v2/channels/search, three words (wrk)", ["veilgate"]),
    5: ("gRPC unary GetChannel relayed untouched, TLS (h2load)", ["direct", "nginx-grpc", "veilgate"]),
    6: ("gRPC intercepted GetRecord, 3 fields decrypted", ["direct", "veilgate"]),
    7: ("gRPC server streaming, 1 MiB messages", ["direct", "nginx-grpc", "veilgate"]),
    8: ("idle keep-alive HTTP connections held", ["nginx-proxy", "veilgate"]),
}
