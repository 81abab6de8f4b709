#!/usr/bin/env python3
"""Load figures of velquor-render --serve beside the wavedrom npm peer, in one run, with wrk.

usage: server_load.py VELQUOR_RENDER NPM_DIR [--seconds S] [--connections C]

NPM_DIR holds node_modules with wavedrom (npm ci --prefix NPM_DIR, from tests/server/npm). Each
server is pinned to its own cores and wrk to the last two: the peer and the one-worker service on
one core, the service with a worker per core on the rest. Sources differ on every request (and the
cache is off) unless the row says cached. Prints requests a second, p99 latency, the server's CPU
time a request (user and system, all threads) and the ratios. On a machine shared with other work
the clock figures move with its load; the CPU a request does not.
"""
import argparse
import base64
import os
import re
import socket
import statistics
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no server on %d" % port)


def wrk(url, cores, seconds, connections, script=None):
    cmd = ["taskset", "-c", cores, "wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--latency", url]
    if script:
        cmd[6:6] = ["-s", script]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out:
        raise RuntimeError("errors in the answers:\n" + out)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1, "s": 1000}[p99.group(2)]
    return rate, float(p99.group(1)) * scale


def cpu_seconds(pid):
    """User and system time of every thread of pid."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(args, label, cmd, cores, url, script, env=None):
    port = free_port()
    cmd = [c.replace("PORT", str(port)) for c in cmd]
    proc = subprocess.Popen(["taskset", "-c", cores, *cmd], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    try:
        wait_port(port)
        target = url.replace("PORT", str(port))
        wrk(target, args.wrk_cores, 2, args.connections, script)  # warm up
        before = cpu_seconds(proc.pid)
        rate, p99 = wrk(target, args.wrk_cores, args.seconds, args.connections, script)
        cpu = (cpu_seconds(proc.pid) - before) / (rate * args.seconds) * 1e6
    finally:
        proc.terminate()
        proc.wait()
    print("%-44s %10.0f %9.2f %8.1f" % (label, rate, p99, cpu), flush=True)
    return rate, p99, cpu


def main():
    p = argparse.ArgumentParser()
    p.add_argument("render")
    p.add_argument("npm")
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--repeat", type=int, default=3, help="rounds of all servers in turn; medians are shown")
    args = p.parse_args()
    cores = os.cpu_count()
    args.wrk_cores = "%d,%d" % (cores - 2, cores - 1)
    many = cores - 2
    distinct = os.path.join(HERE, "server", "distinct.lua")
    env = dict(os.environ, NODE_PATH=os.path.join(args.npm, "node_modules"))
    serve = [args.render, "--serve", "127.0.0.1:PORT", "--no-access-log"]
    wave = b"{signal: [{name: 'clk', wave: 'p.......'}, {name: 'req', wave: '0.1..0..'}]}"
    enc = base64.urlsafe_b64encode(zlib.compress(wave, 9)).decode().rstrip("=")
    configs = [
        ("wavedrom npm peer, Node.js, 1 core", ["node", os.path.join(HERE, "server", "wavedrom_peer.js"), "PORT"], "0",
         "http://127.0.0.1:PORT/", distinct, env),
        ("velquor, 1 worker, 1 core, no cache", serve + ["--workers", "1", "--cache-bytes", "0"], "0",
         "http://127.0.0.1:PORT/wavedrom/svg", distinct, None),
        ("velquor, 1 worker, 2 cores, no cache", serve + ["--workers", "1", "--cache-bytes", "0"], "0,1",
         "http://127.0.0.1:PORT/wavedrom/svg", distinct, None),
        ("velquor, %d workers, %d cores, no cache" % (many, many),
         serve + ["--workers", str(many), "--cache-bytes", "0"], "0-%d" % (many - 1),
         "http://127.0.0.1:PORT/wavedrom/svg", distinct, None),
        ("velquor, %d workers, %d cores, cached GET" % (many, many), serve + ["--workers", str(many)],
         "0-%d" % (many - 1), "http://127.0.0.1:PORT/wavedrom/svg/" + enc, None, None),
    ]
    print("%-44s %10s %9s %8s" % ("server (%d connections)" % args.connections, "req/s", "p99 ms", "CPU us"))
    results = [[] for _ in configs]
    for _ in range(args.repeat):
        for i, c in enumerate(configs):
            results[i].append(run(args, *c))
    median = [tuple(statistics.median(r[k] for r in rs) for k in range(3)) for rs in results]
    print()
    for (label, *_), (rate, p99, cpu) in zip(configs, median):
        print("median: %-36s %10.0f %9.2f %8.1f" % (label, rate, p99, cpu))
    peer, one, one2, all_, cached = median
    print()
    print("1 worker / peer:                 %.1fx on 1 core, %.1fx with the event thread on a second core "
          "(at least 5x)" % (one[0] / peer[0], one2[0] / peer[0]))
    print("%d workers / (%d x 1 worker):     %.2f (at least 0.7)" % (many, many, all_[0] / (many * one[0])))
    print("cached / uncached, %d workers:    %.1fx by the clock, %.1fx in CPU a request (at least 5x)"
          % (many, cached[0] / all_[0], all_[2] / cached[2]))
    print("CPU a request, %d workers / 1:    %.2fx (1 when nothing is shared)" % (many, all_[2] / one2[2]))
    print("p99 at %d connections:           %.2f ms, %.2f ms, %.2f ms (under 10 ms)"
          % (args.connections, one[1], all_[1], cached[1]))


if __name__ == "__main__":
    sys.exit(main())
