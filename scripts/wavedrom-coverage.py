#!/usr/bin/python3
"""How much of what WaveDrom prints reaches Velquor's page, construct by construct.

usage: wavedrom-coverage.py [--render PATH] [--verbose] [FOLDER]

For every WaveJSON timing diagram in FOLDER (default: ../shared/wavejson beside the source tree;
register and circuit pictures are counted apart), it imports the file, counts the warnings (only
skins and analog lanes may warn), draws it to PDF and SVG, and checks with pdftotext that every
text WaveDrom prints is on the page: lane names, data labels, head and foot texts, edge labels,
group names and cycle numbers; and that data values of different colours get different fills in
the SVG. Exit status 0 when every check passes, 1 when one fails, 77 when there is no folder.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import json5

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOWED_WARNINGS = ("skins are not imported", "analog 'pw' lanes")
CONSTRUCTS = ("warnings", "names", "data labels", "head/foot texts", "edge labels", "group names",
              "cycle numbers", "colours")


def rich_text(value):
    """The words of a WaveDrom text: a string, or JsonML arrays whose first item names the element."""
    if isinstance(value, str):
        return value
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return number(value)
    if isinstance(value, list):
        return "".join(rich_text(v) for i, v in enumerate(value) if i > 0 or not isinstance(v, str))
    return ""


def number(v):
    return str(int(v)) if float(v).is_integer() else str(v)


def labels_of(lane):
    data = lane.get("data")
    if isinstance(data, str):
        return data.split()
    if isinstance(data, list):
        return [rich_text(d) if not isinstance(d, str) else d for d in data]
    return []


def values_of(wave):
    """WaveDrom's characters of the data values a wave holds, in order."""
    return [c for c in wave if c == "=" or "2" <= c <= "9"]


def states(wave):
    """(character, start, end) of every state, in periods of the lane; sub-cycles share theirs."""
    out = []
    slot = 0
    inner = None
    for c in wave:
        if c == "<" and inner is None:
            inner = []
        elif c == ">" and inner is not None:
            for j, d in enumerate(inner):
                out.append((d, slot + j / len(inner), slot + (j + 1) / len(inner)))
            slot += 1 if inner else 0
            inner = None
        elif inner is not None:
            inner.append(c)
        else:
            out.append((c, slot, slot + 1))
            slot += 1
    return out


def shown_values(lane, bounds):
    """The characters of the data values WaveDrom shows: all, or those within hbounds."""
    wave = lane["wave"]
    if not bounds:
        return values_of(wave)
    period = lane.get("period", 1)
    period = period if isinstance(period, (int, float)) and period > 0 else 1
    phase = lane.get("phase", 0)
    phase = phase if isinstance(phase, (int, float)) else 0
    spans = []  # [character, start, end] of each value, in periods of the diagram
    for c, start, end in states(wave):
        if c in ".|" and spans:
            spans[-1][2] = end * period - phase
        elif c == "=" or "2" <= c <= "9":
            spans.append([c, start * period - phase, end * period - phase])
        else:
            spans.append([None, start * period - phase, end * period - phase])
    return [(c if bounds[0] < end and start < bounds[1] else None) for c, start, end in spans if c]


def lanes(items, groups):
    for item in items:
        if isinstance(item, list):
            if item and not isinstance(item[0], (list, dict)):
                name = rich_text(item[0]).strip()
                if name:
                    groups.append(name)
                yield from lanes(item[1:], groups)
            else:
                yield from lanes(item, groups)
        elif isinstance(item, dict):
            yield item


def periods(lane_list):
    longest = 0
    for lane in lane_list:
        wave = lane.get("wave")
        if isinstance(wave, str):
            period = lane.get("period", 1)
            period = period if isinstance(period, (int, float)) and period > 0 else 1
            states = len(re.sub(r"<[^>]*>", "s", wave))
            longest = max(longest, int(states * period))
    return longest


def expected(diagram):
    """What WaveDrom prints, by construct: lists of texts."""
    groups = []
    lane_list = list(lanes(diagram.get("signal", []), groups))
    config = diagram.get("config") if isinstance(diagram.get("config"), dict) else {}
    bounds = config.get("hbounds")
    bounds = bounds if isinstance(bounds, list) and len(bounds) == 2 and bounds[0] < bounds[1] else None
    out = {c: [] for c in CONSTRUCTS}
    nodes = set()
    for lane in lane_list:
        name = lane.get("name")
        if name is not None and rich_text(name).strip():
            out["names"].append(rich_text(name).strip())
        wave = lane.get("wave")
        if isinstance(wave, str):
            shown = shown_values(lane, bounds)
            out["data labels"] += [str(t) for t, c in zip(labels_of(lane), shown) if c and str(t).strip()]
        node = lane.get("node")
        if isinstance(node, str):
            nodes.update(c for c in node if c != ".")
    out["group names"] = groups
    for edge in diagram.get("edge", []) if isinstance(diagram.get("edge"), list) else []:
        if isinstance(edge, str) and " " in edge:
            ends = re.match(r"(\w)[<>~|+-]+(\w)", edge)
            if ends and ends.group(1) in nodes and ends.group(2) in nodes:
                label = edge.split(" ", 1)[1].strip()
                if label:
                    out["edge labels"].append(label)
    count = periods(lane_list)
    for key in ("head", "foot"):
        part = diagram.get(key)
        if not isinstance(part, dict):
            continue
        text = " ".join(rich_text(part.get("text", "")).split())
        if text:
            out["head/foot texts"].append(text)
        every = part.get("every", 1)
        every = int(every) if isinstance(every, (int, float)) and every >= 1 else 1
        for mark in ("tick", "tock"):
            start = part.get(mark)
            if isinstance(start, (int, float)) and not isinstance(start, bool):
                first, last = (bounds[0], bounds[1]) if bounds else (0, count + (mark == "tick"))
                shown = [int(start) + i for i in range(int(first), int(last))]
                out["cycle numbers"] += [str(v) for v in shown if v % every == 0]
    return out


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def on_page(text, page, words):
    flat = " ".join(text.split())
    # pdftotext drops a blank narrower than it expects ("a < b" reads "a<b").
    return flat in page or all(w in words for w in flat.split()) or "".join(flat.split()) in "".join(page.split())


def fills_in_svg(svg):
    colours = set(re.findall(r'fill="(#[0-9a-fA-F]{6})"', svg))
    return {c.lower() for c in colours} - {"#ffffff", "#000000"}


def check(path, render, scratch):
    """The results of one file: {construct: (checked, missing list)}, or None for a non-timing one."""
    with open(path, encoding="utf-8") as f:
        diagram = json5.loads(f.read())
    if not isinstance(diagram, dict) or "signal" not in diagram:
        return None
    results = {}
    imported = run([render, "--import", path, "-o", "-"])
    warnings = [l for l in imported.stderr.splitlines() if ": warning: " in l]
    bad = [w.split(": warning: ", 1)[1] for w in warnings if not any(a in w for a in ALLOWED_WARNINGS)]
    if imported.returncode != 0:
        bad.append("import failed: " + imported.stderr.strip())
    results["warnings"] = (1, bad)
    pdf = os.path.join(scratch, "page.pdf")
    svg = os.path.join(scratch, "page.svg")
    drawn = run([render, path, "-o", pdf]).returncode == 0 and run([render, path, "-o", svg]).returncode == 0
    page = run(["pdftotext", "-layout", pdf, "-"]).stdout if drawn else ""
    words = set(page.split())
    page = " ".join(page.split())
    for construct, texts in expected(diagram).items():
        if construct in ("warnings", "colours"):
            continue
        results[construct] = (len(texts), [t for t in texts if not on_page(t, page, words)])
    colours = set()
    for lane in lanes(diagram.get("signal", []), []):
        if isinstance(lane.get("wave"), str):
            colours.update(c for c in values_of(lane["wave"]) if c not in "=2")
    if colours:
        with open(svg, encoding="utf-8", errors="replace") as f:
            fills = fills_in_svg(f.read()) if drawn else set()
        short = [] if len(fills) >= len(colours) else [
            "%d colours (%s), %d fills in the SVG" % (len(colours), "".join(sorted(colours)), len(fills))]
        results["colours"] = (1, short)
    else:
        results["colours"] = (0, [])
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", nargs="?", default=os.path.join(ROOT, "..", "shared", "wavejson"))
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "render", "velquor-render"))
    parser.add_argument("--verbose", action="store_true", help="name every missing text")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        print("wavedrom-coverage: no folder %s: skipped" % args.folder)
        return 77
    files = sorted(f for f in os.listdir(args.folder) if f.endswith((".json", ".json5")))
    totals = {c: [0, 0, 0] for c in CONSTRUCTS}  # files with some, files passing, texts missing
    failures = []
    others = 0
    timing = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name in files:
            result = check(os.path.join(args.folder, name), args.render, scratch)
            if result is None:
                others += 1
                continue
            timing += 1
            for construct, (checked, missing) in result.items():
                if checked == 0:
                    continue
                totals[construct][0] += 1
                totals[construct][1] += not missing
                totals[construct][2] += len(missing)
                if missing:
                    failures.append((name, construct, missing))
    print("%d timing diagrams in %s (%d register or circuit pictures left aside)" % (timing, args.folder, others))
    print("%-16s %8s %8s %8s" % ("construct", "files", "passing", "missing"))
    for construct in CONSTRUCTS:
        with_it, passing, missing = totals[construct]
        print("%-16s %8d %8d %8d" % (construct, with_it, passing, missing))
    clean = sum(1 for name in files) - others - len({f for f, _, _ in failures})
    print("diagrams passing every check: %d of %d" % (clean, timing))
    for name, construct, missing in failures:
        shown = missing if args.verbose else missing[:3]
        more = "" if len(shown) == len(missing) else " (and %d more)" % (len(missing) - len(shown))
        print("  %s: %s: %s%s" % (name, construct, "; ".join(shown), more))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
