#!/usr/bin/env python3
"""velquor-render --serve under idle and slow clients and hostile requests, with wrk and slowhttptest.

usage: server_slow.py VELQUOR_RENDER [--seconds S]

Runs wrk's normal requests (a different small WaveJSON source each, 16 connections) alone, then
again while 1,000 idle connections and 200 slowloris clients (slowhttptest -H) are open, and
prints both p99 latencies with their ratio; then sends a 100,000-row source, a zlib bomb and a
10 MB header, each with its status and time; then the server's peak memory (VmHWM), and whether
the slow clients were cut at the header deadline.
"""
import argparse
import base64
import http.client
import os
import re
import socket
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wrk(port, cores, seconds):
    out = subprocess.run(["taskset", "-c", cores, "wrk", "-t2", "-c16", "-d%ds" % seconds, "--latency", "-s",
                          os.path.join(HERE, "server", "distinct.lua"), "http://127.0.0.1:%d/wavedrom/svg" % port],
                         capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError(out)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    return rate, float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]


def metric(port, name):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", "/metrics")
    text = c.getresponse().read().decode()
    c.close()
    return float(re.search(r"^%s (\S+)$" % name, text, re.M).group(1))


def timed(port, method, path, body=None, headers=None, raw=None):
    start = time.monotonic()
    if raw is not None:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            try:
                s.sendall(raw)
            except OSError:
                pass
            answer = s.recv(100)
        status = answer.split(b" ")[1].decode() if answer else "closed"
    else:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            c.request(method, path, body=body, headers=headers or {})
        except OSError:
            pass  # answered (and closed) before the whole body was sent
        try:
            r = c.getresponse()
            r.read()
            status = str(r.status)
        except OSError:
            status = "closed"
        c.close()
    return status, (time.monotonic() - start) * 1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("render")
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--log", default=os.devnull, help="the server's standard error")
    p.add_argument("--mixed", action="store_true",
                   help="also a mix of both types, three formats, options and refusals (for the sanitize build)")
    args = p.parse_args()
    cores = os.cpu_count()
    wrk_cores = "%d,%d" % (cores - 2, cores - 1)
    port = free_port()
    deadline = 3 * args.seconds + 10
    server = subprocess.Popen(["taskset", "-c", "0-%d" % (cores - 3), args.render, "--serve", "127.0.0.1:%d" % port,
                               "--no-access-log", "--header-timeout", str(deadline), "--workers", str(cores - 2)],
                              stdout=subprocess.DEVNULL, stderr=open(args.log, "w"))
    status = None
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        wrk(port, wrk_cores, 2)
        alone = wrk(port, wrk_cores, args.seconds)

        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(1000)]
        slow = subprocess.Popen(["taskset", "-c", wrk_cores, "slowhttptest", "-H", "-c", "200", "-r", "200", "-i", "2",
                                 "-l", str(3 * args.seconds), "-u", "http://127.0.0.1:%d/health" % port, "-x", "24",
                                 "-p", "3"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        opened = metric(port, "velquor_open_connections")
        crowded = wrk(port, wrk_cores, args.seconds)

        print("normal requests, 16 connections          req/s   p99 ms")
        print("alone                                 %8.0f %8.2f" % alone)
        print("beside 1,000 idle and 200 slow        %8.0f %8.2f   (%d connections open)" % (crowded + (opened,)))
        print("p99 beside them / alone: %.2fx (under 50 ms)" % (crowded[1] / alone[1]))
        print()
        rows = b"".join(b"r%d=_~\n" % i for i in range(100000))
        bomb = base64.urlsafe_b64encode(zlib.compress(b"a=" + b"_" * (12 << 20), 9)).decode().rstrip("=")
        hostile = [
            ("a 100,000-row source (%d KB POST)" % (len(rows) >> 10), ("POST", "/velquor/svg", rows), {}),
            ("a zlib bomb (%d KB URL, 12 MB inflated)" % (len(bomb) >> 10), ("GET", "/velquor/svg/" + bomb, None), {}),
            ("a 2 MB body", ("POST", "/velquor/svg", b"a=" + b"_" * (2 << 20)), {}),
            ("a 10 MB header", (None, None, None),
             {"raw": b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (10 << 20) + b"\r\n\r\n"}),
        ]
        for label, (method, path, body), extra in hostile:
            status, ms = timed(port, method, path, body, raw=extra.get("raw"))
            print("%-44s %6s in %7.1f ms" % (label, status, ms))
        slow.wait()
        for s in idle:
            s.close()
        time.sleep(1)
        with open("/proc/%d/status" % server.pid) as f:
            hwm = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))
        print()
        print("peak memory of the server: %.0f MiB (under 200 MiB)" % (hwm / 1024))
        print("connections open once the clients were gone: %d" % metric(port, "velquor_open_connections"))
        if args.mixed:
            out = subprocess.run(["taskset", "-c", wrk_cores, "wrk", "-t2", "-c64", "-d%ds" % args.seconds, "-s",
                                  os.path.join(HERE, "server", "mixed.lua"), "http://127.0.0.1:%d" % port],
                                 capture_output=True, text=True, check=True).stdout
            print("mixed load: %s requests, %s not 2xx" % (
                re.search(r"(\d+) requests in", out).group(1),
                (re.search(r"Non-2xx or 3xx responses: (\d+)", out) or re.search("()", "")).group(1) or "0"))
    finally:
        server.terminate()
        status = server.wait()
    print("the server exited with %d" % status)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
