#!/usr/bin/python3
"""What 500 diagrams cost a Sphinx build: one generated project with `.. velquor::` directives
and the same project with the same text as literal blocks, built in one run. Not a test.

    bench/sphinx_diagrams.py [VELQUOR_RENDER] [--diagrams N]

Prints, per step, the seconds of both builds, the difference and the ratio, and the number of
velquor-render runs: cold HTML, cold HTML and LaTeX, an unchanged rebuild, one edited diagram."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def diagram(i):
    bits = format(i * 2654435761 % (1 << 16), "016b")
    data = "*".join(format(i * 7 + k, "02X") for k in range(4))
    return [f"CLK{i}=" + "~_" * 12, "CS=~~" + "_" * 20 + "~~", "DATA=--<" + data + ">--",
            "BITS=" + "".join("~" if b == "1" else "_" for b in bits), "=  |" + " " * 10 + "|"]


def make_project(folder, directive, count, per_page=10):
    os.makedirs(folder)
    pages = (count + per_page - 1) // per_page
    with open(os.path.join(folder, "conf.py"), "w") as f:
        f.write('project = "bench"\nextensions = ["velquor.sphinx"]\n' if directive else 'project = "bench"\n')
    with open(os.path.join(folder, "index.rst"), "w") as f:
        f.write("Bench\n=====\n\n.. toctree::\n\n" + "".join(f"   page{p}\n" for p in range(pages)))
    for p in range(pages):
        write_page(folder, p, directive, range(p * per_page, min(count, (p + 1) * per_page)))


def write_page(folder, p, directive, numbers, edit=None):
    with open(os.path.join(folder, f"page{p}.rst"), "w") as f:
        f.write(f"Page {p}\n" + "=" * (5 + len(str(p))) + "\n\n")
        for i in numbers:
            lines = diagram(i) + ([edit] if edit is not None and i == numbers[0] else [])
            f.write((".. velquor::\n\n" if directive else "::\n\n") + "".join(f"   {l}\n" for l in lines) + "\n")


def build(project, out, builder, render):
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/python3", "-m", "sphinx", "-q", "-b", builder, "-D", f"velquor_render={render}",
                          project, out], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "integrations", "python")))
    if run.returncode:
        sys.exit(f"sphinx failed:\n{run.stderr}")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("render", nargs="?", default=os.path.join(SOURCE, "build", "render", "velquor-render"))
    parser.add_argument("--diagrams", type=int, default=500)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-bench-")
    try:
        log = os.path.join(work, "runs.log")
        wrapper = os.path.join(work, "velquor-render")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\ncase " $* " in *" --out-dir "*) echo run >>"{log}";; esac\n'
                    f'exec "{os.path.abspath(args.render)}" "$@"\n')
        os.chmod(wrapper, 0o755)
        projects = {}
        for kind, directive in (("diagrams", True), ("literal", False)):
            projects[kind] = os.path.join(work, kind, "src")
            make_project(projects[kind], directive, args.diagrams)

        def runs():
            if not os.path.exists(log):
                return 0
            with open(log) as f:
                n = len(f.readlines())
            os.unlink(log)
            return n

        def step(name, action):
            times = {kind: action(kind) for kind in ("literal", "diagrams")}
            extra = times["diagrams"] - times["literal"]
            print(f"{name:28} literal {times['literal']:6.2f} s  diagrams {times['diagrams']:6.2f} s  "
                  f"added {extra:+6.2f} s  ratio {times['diagrams'] / times['literal']:5.2f}  "
                  f"velquor-render runs {runs()}")

        out = lambda kind, b: os.path.join(work, kind, "_build", b)
        step("cold HTML", lambda k: build(projects[k], out(k, "html"), "html", wrapper))
        step("cold LaTeX after HTML", lambda k: build(projects[k], out(k, "latex"), "latex", wrapper))
        for kind in projects:
            shutil.rmtree(os.path.join(work, kind, "_build"))
        step("cold HTML + LaTeX", lambda k: build(projects[k], out(k, "html"), "html", wrapper)
             + build(projects[k], out(k, "latex"), "latex", wrapper))
        step("unchanged HTML rebuild", lambda k: build(projects[k], out(k, "html"), "html", wrapper))

        def edit(kind):
            write_page(projects[kind], 0, kind == "diagrams", range(0, 10), edit="NEW=~_~_")
            return build(projects[kind], out(kind, "html"), "html", wrapper)
        step("one diagram edited, HTML", edit)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
