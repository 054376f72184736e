"""The load generators (wrk, h2load, veil_load_grpc, the idle-connection client) and the
parsing of what they print. Each returns a dict with the same keys:

requests, throughput, unit, p50_ms, p99_ms, non2xx, errors, error_detail, protocol.
"""

import json
import os
import re
import subprocess

_UNITS_MS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def _whole_seconds(seconds):
    """wrk and h2load take whole seconds."""
    return max(1, int(round(seconds)))


def _run(argv, timeout):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr.strip()[-600:]}")
    return done.stdout


def wrk(url, seconds, connections, threads, headers, script=None):
    argv = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{_whole_seconds(seconds)}s", "--latency", "--timeout", "10s"]
    for header in headers:
        argv += ["-H", header]
    if script:
        argv += ["-s", script]
    out = _run(argv + [url], timeout=seconds + 60)
    result = {"requests": 0, "throughput": 0.0, "unit": "req/s", "p50_ms": None, "p99_ms": None,
              "non2xx": 0, "errors": 0, "error_detail": "", "protocol": "http/1.1"}
    m = re.search(r"(\d+) requests in ([\d.]+)(\w+)", out)
    if m:
        result["requests"] = int(m.group(1))
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if m:
        result["throughput"] = float(m.group(1))
    for pct, key in (("50", "p50_ms"), ("99", "p99_ms")):
        m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
        if m:
            result[key] = float(m.group(1)) * _UNITS_MS[m.group(2)]
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if m:
        result["non2xx"] = int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        result["errors"] = sum(int(g) for g in m.groups())
        result["error_detail"] = m.group(0)
    return result


def wrk_post_script(path, body_file, content_type="application/json"):
    """A wrk Lua script that POSTs the bytes of `body_file`."""
    with open(path, "w") as f:
        f.write(f"""local f = assert(io.open("{body_file}", "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "{content_type}"
""")
    return path


def wrk_post_bodies_script(path, bodies, content_type="application/json"):
    """A wrk Lua script that POSTs `bodies` in turn (each request formatted once, in init)."""
    def lua_string(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
    with open(path, "w") as f:
        f.write("local bodies = {\n")
        for body in bodies:
            f.write("  " + lua_string(body) + ",\n")
        f.write(f"""}}
local requests = {{}}
local n = 0
function init(args)
  wrk.headers["Content-Type"] = "{content_type}"
  for i, body in ipairs(bodies) do requests[i] = wrk.format("POST", nil, nil, body) end
end
function request()
  n = n % #requests + 1
  return requests[n]
end
""")
    return path


def h2load(url, seconds, clients, streams, threads, headers, log_file, data_file=None):
    argv = ["h2load", "-c", str(clients), "-m", str(streams), "-t", str(threads), "-D", str(_whole_seconds(seconds)),
            "--log-file", log_file]
    for header in headers:
        argv += ["-H", header]
    if data_file:
        argv += ["-d", data_file]
    out = _run(argv + [url], timeout=seconds + 60)
    result = {"requests": 0, "throughput": 0.0, "unit": "req/s", "p50_ms": None, "p99_ms": None,
              "non2xx": 0, "errors": 0, "error_detail": "", "protocol": ""}
    m = re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out)
    if m:
        result["throughput"] = float(m.group(1))
    m = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, (\d+) failed, "
                  r"(\d+) errored, (\d+) timeout", out)
    if m:
        done, succeeded, failed, errored, timeout = (int(m.group(i)) for i in (3, 4, 5, 6, 7))
        result["requests"] = done
        result["errors"] = errored + timeout
        result["error_detail"] = m.group(0)
    m = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    if m:
        result["non2xx"] = sum(int(m.group(i)) for i in (2, 3, 4))
    m = re.search(r"Application protocol: (\S+)", out)
    if m:
        result["protocol"] = m.group(1)
    durations = []
    with open(log_file) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3:
                durations.append(int(parts[2]) / 1000.0)
    durations.sort()
    result["p50_ms"] = percentile(durations, 50)
    result["p99_ms"] = percentile(durations, 99)
    return result


def percentile(sorted_values, p):
    if not sorted_values:
        return None
    rank = max(1, -(-len(sorted_values) * p // 100))  # nearest rank
    return sorted_values[int(rank) - 1]


def grpc_load(binary, target, ca, mode, seconds=0, calls=0, concurrency=64, connections=1,
              expect=None, message_bytes=None, messages_per_call=None):
    argv = [binary, "--target", target, "--ca", ca, "--mode", mode, "--duration", str(seconds),
            "--calls", str(calls), "--concurrency", str(concurrency), "--connections", str(connections)]
    if expect:
        argv += ["--expect", expect]
    if message_bytes:
        argv += ["--message-bytes", str(message_bytes)]
    if messages_per_call:
        argv += ["--messages-per-call", str(messages_per_call)]
    out = json.loads(_run(argv, timeout=seconds + 60).strip().splitlines()[-1])
    statuses = ", ".join(f"{k}={v}" for k, v in sorted(out["statuses"].items()))
    return {"requests": out["calls_ok"] + out["calls_failed"],
            "messages": out["messages"],
            "throughput": out["throughput"], "unit": out["unit"],
            "p50_ms": out["p50_ms"], "p99_ms": out["p99_ms"],
            "non2xx": out["calls_failed"], "errors": out["mismatches"],
            "error_detail": f"statuses: {statuses}; mismatches: {out['mismatches']}"
                            + (f"; first error: {out['first_error']}" if out["first_error"] else ""),
            "protocol": "grpc"}


def grpc_frame(path, message_bytes):
    """Writes one gRPC length-prefixed message (uncompressed) for h2load's -d."""
    with open(path, "wb") as f:
        f.write(b"\x00" + len(message_bytes).to_bytes(4, "big") + message_bytes)
    return path


def proto_string_field(number, text):
    """Protocol Buffers encoding of one string field (short texts only)."""
    data = text.encode()
    if len(data) > 127:
        raise ValueError("text too long for the one-byte length used here")
    return bytes([(number << 3) | 2, len(data)]) + data


def idle_client_argv(python, script, port, count, token):
    return [python, script, "--port", str(port), "--count", str(count), "--token", token]


def idle_client_path():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "idle_conns.py")
