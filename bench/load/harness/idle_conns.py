"""Opens many keep-alive HTTP/1.1 connections, makes one request on each, and holds them.

Prints one JSON line once every connection has been answered (or has failed), then holds
them open until standard input closes (or --hold-limit seconds pass), then closes them.
"""

import argparse
import json
import selectors
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--token", required=True)
    parser.add_argument("--in-flight", type=int, default=256, help="connections being opened at once")
    parser.add_argument("--deadline", type=float, default=120.0, help="seconds to open and answer all")
    parser.add_argument("--hold-limit", type=float, default=120.0)
    args = parser.parse_args()

    request = (f"GET /bench/idle HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {args.token}\r\n\r\n").encode()
    selector = selectors.DefaultSelector()
    held, failures, statuses = [], 0, {}
    started, pending = 0, 0
    deadline = time.monotonic() + args.deadline
    buffers = {}

    def open_one():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", args.port))
        selector.register(s, selectors.EVENT_WRITE)
        buffers[s] = b""

    def fail(s):
        nonlocal failures
        failures += 1
        selector.unregister(s)
        buffers.pop(s, None)
        s.close()

    while (started < args.count or pending) and time.monotonic() < deadline:
        while started < args.count and pending < args.in_flight:
            open_one()
            started += 1
            pending += 1
        for key, events in selector.select(timeout=0.5):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    fail(s)
                    pending -= 1
                    continue
                try:
                    s.sendall(request)  # a small request fits the empty send buffer at once
                except OSError:
                    fail(s)
                    pending -= 1
                    continue
                selector.modify(s, selectors.EVENT_READ)
                continue
            try:
                chunk = s.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                fail(s)
                pending -= 1
                continue
            buffers[s] += chunk
            data = buffers[s]
            head_end = data.find(b"\r\n\r\n")
            if head_end < 0:
                continue
            head = data[:head_end].decode(errors="replace").split("\r\n")
            length = 0
            for line in head[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            if len(data) < head_end + 4 + length:
                continue
            status = head[0].split(" ")[1] if " " in head[0] else "?"
            statuses[status] = statuses.get(status, 0) + 1
            selector.unregister(s)
            buffers.pop(s, None)
            held.append(s)
            pending -= 1

    unanswered = len(buffers)
    answered_2xx = sum(n for code, n in statuses.items() if code.startswith("2"))
    print(json.dumps({"requested": args.count, "held": len(held), "answered_2xx": answered_2xx,
                      "statuses": statuses, "failed": failures, "unanswered": unanswered}), flush=True)

    # Hold until the caller has taken its readings.
    hold_until = time.monotonic() + args.hold_limit
    stdin = selectors.DefaultSelector()
    stdin.register(sys.stdin, selectors.EVENT_READ)
    while time.monotonic() < hold_until:
        if stdin.select(timeout=0.5) and not sys.stdin.readline():
            break
    # Connections that the server closed while held are counted.
    closed = 0
    for s in held:
        try:
            s.setblocking(False)
            if s.recv(1, socket.MSG_PEEK) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    print(json.dumps({"closed_by_server_while_held": closed}), flush=True)


if __name__ == "__main__":
    main()
