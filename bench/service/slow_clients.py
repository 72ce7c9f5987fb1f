#!/usr/bin/env python3
"""Fresh-client latency of GET /v1/health while slow clients hold connections.

usage: slow_clients.py HOST PORT [SLOW] [DURATION_S] [INTERVAL_S]

SLOW connections (default 200), each from its own loopback address
(127.0.1.1, 127.0.1.2, ...), send a request head one byte every INTERVAL_S
seconds (default 4) and never finish it; one the server closes is opened
again at once, so SLOW stay open throughout. Meanwhile a fresh connection from
127.0.0.1 asks GET /v1/health, one after another, for DURATION_S seconds
(default 10), each given 2 s. Prints one line: probes, p50, p99, max, probes
that failed or took over 2 s, and the slow connections the server closed.
Loopback only; the loops are bounded by DURATION_S.
"""
import socket
import sys
import threading
import time

host, port = sys.argv[1], int(sys.argv[2])
slow_count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
duration = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
interval = float(sys.argv[5]) if len(sys.argv) > 5 else 4.0
PROBE_TIMEOUT = 2.0
HEAD = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "

stop = threading.Event()
closed_by_server = 0
open_samples = []  # slow connections open, sampled every 0.1 s


def open_slow(i):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.1.%d" % (i % 250 + 1) if i < 250 else "127.0.2.%d" % (i % 250 + 1), 0))
    s.settimeout(2.0)
    s.connect((host, port))
    s.send(HEAD[:1])
    s.setblocking(False)
    return [s, 1]


def slow_clients(ready):
    global closed_by_server
    conns = [None] * slow_count
    for i in range(slow_count):
        try:
            conns[i] = open_slow(i)
        except OSError:
            conns[i] = None
    ready.set()
    next_byte = time.monotonic() + interval
    while not stop.is_set():
        time.sleep(0.1)
        open_samples.append(sum(1 for c in conns if c is not None))
        now = time.monotonic()
        send_now = now >= next_byte
        if send_now:
            next_byte = now + interval
        for i, c in enumerate(conns):
            try:
                if c is None:
                    conns[i] = open_slow(i)
                    continue
                s, sent = c
                try:
                    s.recv(4096)
                    # Any answer (408, 503) or the end: the server let go.
                    closed_by_server += 1
                    s.close()
                    conns[i] = open_slow(i)
                    continue
                except BlockingIOError:
                    pass
                if send_now:
                    byte = HEAD[sent:sent + 1] or b"a"
                    s.send(byte)
                    c[1] = sent + 1
            except OSError:
                if c is not None:
                    c[0].close()
                conns[i] = None
    for c in conns:
        if c is not None:
            c[0].close()


def probe():
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=PROBE_TIMEOUT) as s:
            s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        ok = data.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - start, ok


ready = threading.Event()
worker = threading.Thread(target=slow_clients, args=(ready,))
worker.start()
ready.wait()
time.sleep(0.5)
latencies, failed = [], 0
end = time.monotonic() + duration
while time.monotonic() < end:
    took, ok = probe()
    latencies.append(took)
    if not ok or took > PROBE_TIMEOUT:
        failed += 1
stop.set()
worker.join()
latencies.sort()


def pct(p):
    return latencies[min(len(latencies) - 1, int(p / 100.0 * len(latencies)))] * 1000


mean_open = sum(open_samples) / len(open_samples) if open_samples else 0
print("GET /v1/health with %d slow clients (%.0f open on average): %d probes, p50 %.1f ms, p99 %.1f ms, "
      "max %.1f ms, failed or > 2 s: %d, slow connections closed by the server: %d"
      % (slow_count, mean_open, len(latencies), pct(50), pct(99), latencies[-1] * 1000, failed,
         closed_by_server))
