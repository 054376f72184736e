"""The processes under test: the load backend, veilgate and nginx, each with its settings.

Every start_* function returns a started, ready process; the caller stops it.
"""

import http.client
import json
import os

from procs import Proc, free_port, process_tree, wait_port

# Secrets of the benchmark deployment (never used elsewhere).
TOKEN = "bench-token-0001"
ENC_KEY = "bench-key-0123456789abcdef012345"
ENC_IV = "bench-iv-0123456"
PEPPER = "bench-pepper-0123456789abcdef01234567890"
ORG = "00000000-0000-4000-8000-00000000b001"


class Backend:
    """The fast stand-in video API: HTTP on http_port; gRPC over TLS on grpc_port (the gRPC
    library's server, every method) and on lookup_port (the token look-up and instructions
    only, on the backend's own event loop: far cheaper per call than the library server)."""

    def __init__(self, ctx, tag):
        self.http_port = free_port()
        self.grpc_port = free_port()
        self.lookup_port = free_port()
        argv = [ctx.bin["backend"], "--http-port", str(self.http_port), "--grpc-port", str(self.grpc_port),
                "--lookup-port", str(self.lookup_port),
                "--cert", ctx.certs["cert"], "--key", ctx.certs["key"], "--token", TOKEN,
                "--enc-key", ENC_KEY, "--enc-iv", ENC_IV, "--pepper", PEPPER, "--org", ORG,
                "--threads", str(ctx.args.backend_threads)]
        self.proc = Proc("backend", argv, os.path.join(ctx.logs, f"{tag}-backend.log"))
        wait_port(self.http_port, self.proc)
        wait_port(self.grpc_port, self.proc)
        wait_port(self.lookup_port, self.proc)

    def stats(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        conn.request("GET", "/_bench/stats")
        answer = json.loads(conn.getresponse().read())
        conn.close()
        return answer

    def pids(self):
        return [self.proc.pid]

    def stop(self):
        self.proc.stop()


class Veilgate:
    """The gateway, with a TLS or plain HTTP listener and its TLS gRPC listener."""

    def __init__(self, ctx, tag, backend, https, token_cache=False, light_lookup=False):
        self.http_port = free_port()
        self.grpc_port = free_port()
        self.https = https
        config = os.path.join(ctx.work, f"{tag}-veilgate.yaml")
        with open(config, "w") as f:
            f.write(veilgate_yaml(ctx, backend, self.http_port, self.grpc_port, https, token_cache, light_lookup))
        self.proc = Proc("veilgate", [ctx.bin["veilgate"], "-config", config],
                         os.path.join(ctx.logs, f"{tag}-veilgate.log"))
        wait_port(self.http_port, self.proc, timeout=60)
        wait_port(self.grpc_port, self.proc, timeout=60)

    def pids(self):
        return [self.proc.pid]

    def stop(self):
        self.proc.stop()


def veilgate_yaml(ctx, backend, http_port, grpc_port, https, token_cache=False, light_lookup=False):
    # The HTTP scenarios need only the token look-up and the instructions from the gRPC
    # side; with light_lookup they get them from the backend's light server.
    video_api_port = backend.lookup_port if light_lookup else backend.grpc_port
    c = ctx.certs
    limits = f"\n    limits:\n      threads: {ctx.args.veilgate_threads}" if ctx.args.veilgate_threads else ""
    return f"""mode: prod
logging:
  level: {ctx.args.log_level}
  encoding: json
  applicationName: veilgate
listen:
  http:
    isEnabled: true
    host: "127.0.0.1"
    port: {http_port}
    maxRequestProcessingTime: 30s
    ssl:
      isEnabled: {"true" if https else "false"}
      server: {{ cert: "{c['cert']}", privateKey: "{c['key']}" }}{limits}
  grpc:
    isEnabled: true
    host: "127.0.0.1"
    port: {grpc_port}
    maxConcurrentStreams: 1000
    maxRequestProcessingTime: 2s
    ssl:
      isEnabled: true
      server: {{ cert: "{c['cert']}", privateKey: "{c['key']}" }}
services:
  grpc:
    proxy_services:
      hosts: ["127.0.0.1:{video_api_port}"]
      requestTimeOut: 10s
      connectTimeOut: 5s
      connectionsPerHost: {ctx.args.veilgate_grpc_connections}
      ssl:
        isEnabled: true
        server: {{ insecureSkipVerify: false, caCert: "{c['ca']}" }}
        client: {{ cert: "{c['chain']}", privateKey: "{c['key']}" }}
application:
  httpProxy:
    apiVideo: "http://127.0.0.1:{backend.http_port}"
  vault:
    enabled: false
  encryption:
    key: "{ENC_KEY}"
    iv: "{ENC_IV}"
    pepper: "{PEPPER}"
  organizationId: "{ORG}"
  # No client certificates (h2load cannot present one); the CA is still required.
  mutualTls:
    isEnabled: false
    clientCA: "{c['ca']}"
  dlpEnabled: false
  tokenCacheTTL: {"5s" if token_cache else "0s"}
"""


class Nginx:
    """nginx as a reverse proxy: mode "proxy", "auth" (proxy + auth_request) or "grpc"."""

    def __init__(self, ctx, tag, backend, mode, https):
        self.port = free_port()
        prefix = os.path.join(ctx.work, f"{tag}-nginx")
        for sub in ("", "client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(prefix, sub), exist_ok=True)
            os.chmod(os.path.join(prefix, sub), 0o777)
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w") as f:
            f.write(nginx_conf(ctx, prefix, backend, self.port, mode, https))
        self.proc = Proc("nginx", ["/usr/sbin/nginx", "-p", prefix, "-c", config, "-e", os.path.join(prefix, "error.log")],
                         os.path.join(ctx.logs, f"{tag}-nginx.log"))
        wait_port(self.port, self.proc)

    def pids(self):
        return process_tree(self.proc.pid)

    def stop(self):
        self.proc.stop()


def nginx_conf(ctx, prefix, backend, port, mode, https):
    c = ctx.certs
    listen = f"listen 127.0.0.1:{port} ssl http2;" if https else f"listen 127.0.0.1:{port};"
    tls = f"ssl_certificate {c['cert']};\n    ssl_certificate_key {c['key']};" if https else ""
    keep = "proxy_http_version 1.1;\n      proxy_set_header Connection \"\";"
    if mode == "grpc":
        location = "location / {\n      grpc_pass grpcs://grpc_backend;\n    }"
    else:
        auth = "auth_request /_auth;\n      " if mode == "auth" else ""
        location = f"""location = /_auth {{
      internal;
      proxy_pass http://backend/auth;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      {keep}
    }}
    location / {{
      {auth}proxy_pass http://backend;
      {keep}
    }}"""
    return f"""daemon off;
master_process on;
worker_processes {ctx.args.nginx_workers};
worker_rlimit_nofile 20000;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{
  worker_connections 16384;
}}
http {{
  access_log off;
  client_body_temp_path {prefix}/client_body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  default_type application/json;
  # Client connections are not closed after 1,000 requests (the default), which would
  # make the load generators reconnect and cost nginx handshakes veilgate does not pay.
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  http2_max_concurrent_streams 256;
  upstream backend {{
    server 127.0.0.1:{backend.http_port};
    keepalive 64;
    keepalive_requests 1000000;
  }}
  upstream grpc_backend {{
    server 127.0.0.1:{backend.grpc_port};
    keepalive 64;
    keepalive_requests 1000000;
  }}
  server {{
    {listen}
    {tls}
    {location}
  }}
}}
"""

