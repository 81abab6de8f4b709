"""The table of cases.json held against one documentation tool and its Velquor plugin: every case
becomes a diagram of one page, and the tool must report each warning and error at its line and
column in the page with its code, and give each drawn picture its alternative text.

Usage: cases.py TOOL VELQUOR_RENDER SOURCE_DIR, TOOL one of sphinx, mkdocs, asciidoctor, pandoc.
Exits 77 when the tool is missing."""

import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

tool, render, source = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.json"), encoding="utf-8") as f:
    cases = [c for c in json.load(f) if tool not in c.get("skip", {})]


def page(opening, closing, indent=""):
    """The page's text and the line (from 1) of each case's first diagram line."""
    lines, firsts = [], []
    for case in cases:
        lines += opening
        firsts.append(len(lines) + 1)
        lines += [indent + line for line in re.split(r"\r\n|\r|\n", case["text"])]
        lines += closing
    return "\n".join(lines) + "\n", firsts


# Each tool: the page, how to build it, where its HTML lands, and how it words a message.
work = tempfile.mkdtemp()
env = dict(os.environ, PYTHONPATH=os.path.join(source, "integrations/python"), PYTHONDONTWRITEBYTECODE="1",
           VELQUOR_RENDER=render)
if tool == "sphinx":
    text, firsts = page(["", ".. velquor::", ""], [""], "   ")
    text = "Cases\n=====\n" + text
    firsts = [n + 2 for n in firsts]
    with open(os.path.join(work, "conf.py"), "w") as f:
        f.write('extensions = ["velquor.sphinx"]\n')
    name, command, out = "index.rst", ["/usr/bin/python3", "-m", "sphinx", "-q", "-D", f"velquor_render={render}",
                                       "-b", "html", work, os.path.join(work, "out")], "out/index.html"
    message = re.compile(r"index\.rst:(\d+): WARNING: velquor: (?:diagram not drawn: )?column (\d+): .* \[([a-z0-9-]+)\]$")
elif tool == "mkdocs":
    os.makedirs(os.path.join(work, "docs"))
    text, firsts = page(["```velquor"], ["```", ""])
    with open(os.path.join(work, "mkdocs.yml"), "w") as f:
        f.write(f"site_name: Cases\nplugins:\n  - velquor:\n      render: {render}\n")
    name, command, out = "docs/index.md", ["/usr/bin/python3", "-m", "mkdocs", "build"], "site/index.html"
    message = re.compile(r"index\.md:(\d+): velquor: column (\d+): .* \[([a-z0-9-]+)\]$")
elif tool == "asciidoctor":
    text, firsts = page(["[velquor]", "----"], ["----", ""])
    ext = os.path.join(source, "integrations/asciidoctor/velquor.rb")
    name, command, out = "page.adoc", ["asciidoctor", "-r", ext, "-a", f"velquor-render={render}", "page.adoc"], "page.html"
    message = re.compile(r"(?:WARNING|ERROR): page\.adoc: line (\d+): velquor: .* \(column (\d+)\) \[([a-z0-9-]+)\]$")
elif tool == "pandoc":
    text, firsts = page(["```velquor"], ["```", ""])
    name, command, out = "page.md", ["pandoc", "--lua-filter", os.path.join(source, "integrations/pandoc/velquor.lua"),
                                     "page.md", "-s", "--metadata", "title=Cases", "-o", "page.html"], "page.html"
    message = re.compile(r"page\.md:(\d+):(\d+): (?:warning|error): .* \[([a-z0-9-]+)\]$")
else:
    sys.exit(f"unknown tool {tool}")
if not shutil.which(command[0]):
    print(f"SKIP: {command[0]} missing")
    sys.exit(77)

try:
    with open(os.path.join(work, name), "w", encoding="utf-8") as f:
        f.write(text)
    run = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=300)
    said = run.stderr + run.stdout
    found = sorted({tuple(map(str, m.groups())) for m in (message.search(line) for line in said.splitlines()) if m})
    expected = sorted({(str(first + w["line"] - 1), str(w["column"]), w["code"])
                       for case, first in zip(cases, firsts)
                       for w in case.get("warnings", []) + ([case["error"]] if "error" in case else [])})
    problems = []
    if found != expected:
        problems.append(f"messages at (line, column, code):\n  found    {found}\n  expected {expected}")
    with open(os.path.join(work, out), encoding="utf-8") as f:
        page_html = f.read()
    # A diagram not drawn may leave an <img> without a picture; it counts as no picture.
    tags = [t for t in re.findall(r"<img\s[^>]*>", page_html) if not re.search(r'\ssrc=""', t)]
    alts = [html.unescape(m.group(1)) for m in (re.search(r'\salt="([^"]*)"', t) for t in tags) if m]
    wanted = [case["alt"] for case in cases if "error" not in case]
    if alts != wanted:
        problems.append(f"alternative texts:\n  found    {alts}\n  expected {wanted}")
    if problems:
        print(f"FAIL: {tool}\n" + "\n".join(problems) + "\n--- the tool said:\n" + said)
        sys.exit(1)
    print(f"{tool}: {len(cases)} cases passed")
finally:
    shutil.rmtree(work, ignore_errors=True)
