#!/usr/bin/python3
"""Time from exec to the editor's window on the screen, for documents of a few sizes, under Xvfb.

Usage: open_window.py VELQUOR [--vs BASELINE_VELQUOR] [--runs 5]

Writes a 50-row document, one of 100,000 rows (as bench/benchdocument.h makes them) and one of
50 MB (a row, then 999 lines of text, over and over, as BM_OpenText), starts the editor on each
under a fresh Xvfb and waits until its window is visible (xdotool, polled), then ends it. Prints
the median seconds of each and its ratio to the 50-row document's; with --vs the baseline runs
right after each run, and the ratios new / baseline are printed beside.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_scaling import document  # noqa: E402

TITLE = "^Velquor : waveform editor$"
TEXT = b"the signals below come from the bus bridge; the next one is sampled on a rising edge.\r\n"


def text_document(megabytes):
    rows = document(1000).split(b"\r\n")[:-1]
    parts, size, i = [], 0, 0
    while size < megabytes * 1000 * 1000:
        chunk = rows[i % len(rows)] + b"\r\n" + TEXT * 999
        parts.append(chunk)
        size += len(chunk)
        i += 1
    return b"".join(parts)


def to_window(velquor, doc, env):
    start = time.monotonic()
    app = subprocess.Popen([velquor, doc], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
            if found:
                return time.monotonic() - start
            if app.poll() is not None:
                raise SystemExit("%s ended before its window showed" % velquor)
            if time.monotonic() - start > 120:
                raise SystemExit("%s %s: no window after 120 s" % (velquor, doc))
            time.sleep(0.002)
    finally:
        app.kill()
        app.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("velquor")
    ap.add_argument("--vs")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        docs = []
        for name, data in [("50 rows", document(50)), ("100,000 rows", document(100000)),
                           ("50 MB", text_document(50))]:
            path = os.path.join(work, name.replace(" ", "_").replace(",", "") + ".vqd")
            with open(path, "wb") as f:
                f.write(data)
            docs.append((name, path))
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=[wfd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = os.read(rfd, 64).decode().strip()
        env = dict(os.environ, DISPLAY=":" + display, XDG_DATA_HOME=os.path.join(work, "data"))
        env.pop("QT_QPA_PLATFORM", None)
        try:
            binaries = [args.velquor] + ([args.vs] if args.vs else [])
            times = {(b, n): [] for b in binaries for n, _ in docs}
            for _ in range(args.runs):
                for name, path in docs:
                    for b in binaries:
                        times[(b, name)].append(to_window(b, path, env))
            base = {b: statistics.median(times[(b, docs[0][0])]) for b in binaries}
            for name, _ in docs:
                line = "%-13s" % name
                for b in binaries:
                    m = statistics.median(times[(b, name)])
                    line += "  %7.3f s (%5.1fx the 50-row)" % (m, m / base[b])
                if args.vs:
                    line += "  new/baseline %.2fx" % (statistics.median(times[(args.velquor, name)])
                                                      / statistics.median(times[(args.vs, name)]))
                print(line)
        finally:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    main()
