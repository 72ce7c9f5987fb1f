#!/usr/bin/env python3
"""Server memory while it is sent bodies over the size limit.

usage: big_bodies.py HOST PORT SERVER_PID [chunked|gzip]

1. POST /v1/device/register with a 200 MiB chunked body (1 MiB chunks);
2. POST /v1/device/register with a gzip body (Content-Encoding: gzip) of
   about 61 KB that unpacks to 60 MiB.
For each: the answer's status line (or how the server ended it) and the
server's peak resident memory (VmHWM) after it; the peak never falls, so
give each case a fresh server to see it alone. Loopback only.
"""
import gzip
import socket
import sys

host, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
only = sys.argv[4] if len(sys.argv) > 4 else ""


def peak_mib():
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def answer(s):
    s.settimeout(30)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError as e:
        return "no answer (%s)" % e.__class__.__name__
    return data.split(b"\r\n")[0].decode() if data else "closed without an answer"


def chunked():
    s = socket.create_connection((host, port))
    s.sendall(b"POST /v1/device/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              b"Transfer-Encoding: chunked\r\n\r\n")
    piece = b"100000\r\n" + b" " * (1 << 20) + b"\r\n"
    sent = 0
    try:
        for _ in range(200):
            s.sendall(piece)
            sent += 1
        s.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    status = answer(s)
    s.close()
    return "%s after %d MiB sent" % (status, sent)


def gzipped():
    body = gzip.compress(b" " * (60 << 20), 9)
    s = socket.create_connection((host, port))
    s.sendall(b"POST /v1/device/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    status = answer(s)
    s.close()
    return "%s (%d bytes sent)" % (status, len(body))


print("peak memory at start: %.1f MiB" % peak_mib())
if only in ("", "chunked"):
    print("200 MiB chunked body: %s; peak memory %.1f MiB" % (chunked(), peak_mib()))
if only in ("", "gzip"):
    print("gzip body of 60 MiB: %s; peak memory %.1f MiB" % (gzipped(), peak_mib()))
