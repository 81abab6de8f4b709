#!/usr/bin/python3
"""Time and peak memory of velquor-render's exports as documents grow.

Usage: export_scaling.py RENDER [--vs BASELINE_RENDER] [--rows 1000,10000,100000] [--scale 1]
                         [--formats bmp,png,svg,pdf] [--no-letters] [--cat]

Writes generated documents of the given row counts (128 cells a row, markers every fourth row, as
bench/benchdocument.h makes them) to a temporary folder, exports each to BMP, PNG, SVG and PDF,
and prints wall seconds and peak resident memory (from /usr/bin/time) per format and size. With
--vs the baseline runs right after each run of RENDER, and the ratios RENDER / BASELINE are
printed beside. With --cat, `cat` of each written file to /dev/null is timed right after its export,
the floor of writing those bytes, and the export's time over it is printed last. A refused export
shows its exit status; the output files are removed as they come.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

FORMATS = ["bmp", "png", "svg", "pdf"]


def document(rows):
    rnd = random.Random(0x5EED)
    values = ["D0", "D1", "A5", "FF", "B12", "x"]
    lines = []
    for r in range(rows):
        data = ""
        while len(data) < 128:
            k = rnd.randrange(10)
            if k < 3:
                data += "~" * (1 + rnd.randrange(4)) + "_" * (1 + rnd.randrange(4))
            elif k == 3:
                data += "/~~\\__" if rnd.randrange(2) else "\\__/~~"
            elif k == 4:
                data += "-" * (1 + rnd.randrange(3))
            elif k == 5:
                data += "[" + rnd.choice(values) + "*" + rnd.choice(values) + "]"
            elif k == 6:
                data += "<" + rnd.choice(values) + ">"
            elif k == 7:
                data += "_:_::~"
            else:
                data += "_ack_" if rnd.randrange(2) else "~ok~"
        data = list(data[:128])
        if r % 4 == 0:
            data[8 + rnd.randrange(50)] = "|"
            data[64 + rnd.randrange(60)] = "|"
        lines.append("SIG%d=%s" % (r % 100, "".join(data)))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def measure(render, doc, out, scale, extra, cat=False):
    cmd = ["/usr/bin/time", "-f", "%e %M", render, "--scale", scale] + extra + [doc, "-o", out]
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last = p.stderr.strip().splitlines()[-1].split()
    size = os.path.getsize(out) if os.path.exists(out) else 0
    cat_s = None
    if os.path.exists(out):
        if cat:
            start = time.perf_counter()
            subprocess.run(["cat", out], stdout=subprocess.DEVNULL)
            cat_s = time.perf_counter() - start
        os.remove(out)
    return float(last[0]), int(last[1]) / 1024.0, p.returncode, size, cat_s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("render")
    ap.add_argument("--vs")
    ap.add_argument("--rows", default="1000,10000,100000")
    ap.add_argument("--scale", default="1")
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--no-letters", action="store_true", help="markers without letters")
    ap.add_argument("--cat", action="store_true", help="time cat of each output too")
    args = ap.parse_args()
    extra = ["--no-letters"] if args.no_letters else []
    with tempfile.TemporaryDirectory() as tmp:
        print("format rows   seconds  peak MiB  exit  bytes" + ("      | base s  base MiB  exit | time x  mem x" if args.vs else "")
              + (" | cat s   x cat" if args.cat else ""))
        for rows in [int(r) for r in args.rows.split(",")]:
            doc = os.path.join(tmp, "rows%d.vqd" % rows)
            with open(doc, "wb") as f:
                f.write(document(rows))
            for fmt in args.formats.split(","):
                out = os.path.join(tmp, "out." + fmt)
                s, mib, rc, size, cat_s = measure(args.render, doc, out, args.scale, extra, args.cat)
                line = "%-6s %-6d %8.2f %9.1f %5d %12d" % (fmt, rows, s, mib, rc, size)
                if args.vs:
                    bs, bmib, brc, _, _ = measure(args.vs, doc, out, args.scale, extra)
                    line += " | %6.2f %9.1f %4d | %6.2f %6.2f" % (bs, bmib, brc, s / max(bs, 1e-3), mib / max(bmib, 1e-3))
                if cat_s is not None:
                    line += " | %5.3f %7.2f" % (cat_s, s / max(cat_s, 1e-3))
                print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
