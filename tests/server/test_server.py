#!/usr/bin/env python3
"""velquor-render --serve through a real HTTP client: every route, option, limit and error.

usage: test_server.py VELQUOR_RENDER
"""
import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import browser

RENDER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/render/velquor-render"

DOC = b"clk=_~_~_~_~\r\nbus=<A  *B  >__\r\n"
WAVE = b"{signal: [{name: 'clk', wave: 'p...'}, {name: 'data', wave: 'x=.x', data: ['D']}]}"
TALL = b"".join(b"r%d=_~_~<AB*CD>~~__\r\n" % i for i in range(40))


def encode(source, pad=False, raw=False):
    data = zlib.compress(source, 9)
    if raw:
        data = data[2:-4]
    text = base64.urlsafe_b64encode(data).decode()
    return text if pad else text.rstrip("=")


class Server(browser.Server):
    """The service as the protocol's tests start it: with its access log, which some of them read."""

    def __init__(self, *args):
        super().__init__(RENDER, *args, access_log=True)


def png_rows(data):
    """The pixel rows of an 8-bit PNG without interlace, as bytes each, and its width and height."""
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    assert header[8] == 8 and header[12] == 0, "8 bits, no interlace"
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[header[9]]
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return rows, width, height


def svg_width(body):
    return int(re.search(rb'width="(\d+)"', body).group(1))


class Protocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--max-body", "64K", "--max-url", "4K", "--max-source", "32K", "--max-rows", "30",
                            "--header-timeout", "1", "--workers", "2")

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        if status != 0:
            raise AssertionError("the server exited with %d" % status)

    def test_diagrams(self):
        # (method, path, body, headers, content type, first bytes)
        enc = encode(DOC)
        cases = [
            ("GET", "/velquor/svg/" + enc, None, {}, "image/svg+xml", b"<?xml"),
            ("GET", "/velquor/png/" + encode(DOC, pad=True), None, {}, "image/png", b"\x89PNG"),
            ("GET", "/velquor/pdf/" + encode(DOC, raw=True), None, {}, "application/pdf", b"%PDF"),
            ("HEAD", "/velquor/svg/" + enc, None, {}, "image/svg+xml", b""),
            ("GET", "/wavedrom/svg/" + encode(WAVE), None, {}, "image/svg+xml", b"<?xml"),
            ("GET", "/WaveDrom/SVG/" + encode(WAVE), None, {}, "image/svg+xml", b"<?xml"),
            ("POST", "/wavedrom/png", WAVE, {"Content-Type": "text/plain"}, "image/png", b"\x89PNG"),
            ("POST", "/velquor", DOC, {"Accept": "image/png"}, "image/png", b"\x89PNG"),
            ("POST", "/velquor", DOC, {"Accept": "application/pdf;q=0.5, image/png"}, "image/png", b"\x89PNG"),
            ("POST", "/velquor", DOC, {"Accept": "*/*"}, "image/svg+xml", b"<?xml"),
            ("POST", "/velquor", DOC, {}, "image/svg+xml", b"<?xml"),
            ("POST", "/", json.dumps({"diagram_source": WAVE.decode(), "diagram_type": "wavedrom",
                                      "output_format": "pdf"}), {"Content-Type": "application/json"},
             "application/pdf", b"%PDF"),
        ]
        for method, path, body, headers, ctype, start in cases:
            with self.subTest(method=method, path=path[:40], headers=headers):
                status, h, data = self.server.request(method, path, body, headers)
                self.assertEqual(status, 200, data[:300])
                self.assertEqual(h["content-type"], ctype)
                self.assertTrue(data.startswith(start))
                self.assertEqual(h["access-control-allow-origin"], "*")
                self.assertRegex(h["etag"], r'^"[0-9a-f]{32}"$')
                if method in ("GET", "HEAD"):
                    self.assertRegex(h["cache-control"], r"^public, max-age=\d+, immutable$")
                if ctype == "image/svg+xml":
                    self.assertIn("default-src 'none'", h["content-security-policy"])
                    self.assertIn("sandbox", h["content-security-policy"])
        # The picture carries its document, so it is Velquor's drawing of this very source.
        status, _, data = self.server.request("GET", "/velquor/svg/" + enc)
        self.assertIn(b'<velquor:document encoding="base64">' + base64.b64encode(DOC) + b"<", data)

    def test_same_as_velquor_render(self):
        # The service draws what velquor-render draws, byte for byte, whatever a worker drew before.
        other = b"a=_~_~[XY]~~|__\r\nb=~~__<AB*CD>__\r\n"
        with tempfile.TemporaryDirectory() as d:
            files = {"velquor": os.path.join(d, "in.vqd"), "wavedrom": os.path.join(d, "in.json5")}
            for kind, source in (("velquor", DOC), ("wavedrom", WAVE)):
                with open(files[kind], "wb") as f:
                    f.write(source)
            for kind, source in (("velquor", DOC), ("wavedrom", WAVE)):
                for fmt in ("svg", "png", "pdf"):
                    for query, flags in (("", []), ("?scale=2&ruler=false", ["--scale", "2", "--no-ruler"]),
                                         ("?letters=false", ["--no-letters"])):
                        with self.subTest(kind=kind, fmt=fmt, query=query):
                            self.server.request("POST", "/velquor/%s%s" % (fmt, query), other)
                            status, _, served = self.server.request("POST", "/%s/%s%s" % (kind, fmt, query), source)
                            self.assertEqual(status, 200, served)
                            drawn = subprocess.run([RENDER, *flags, "--format", fmt, files[kind], "-o", "-"],
                                                   capture_output=True, check=True).stdout
                            self.assertEqual(served, drawn)

    def test_utf8_sources(self):
        status, _, data = self.server.request("POST", "/velquor/svg", "t\u00b5s=_~_~\n".encode())
        self.assertEqual(status, 200, data)
        self.assertIn("t\u00b5s".encode(), data)
        status, _, data = self.server.request("POST", "/velquor/svg", "a=_~\nb\u2192=_~\n".encode())
        self.assertEqual(status, 400)
        self.assertIn(b"diagram:2:2: error", data)

    def test_options(self):
        enc = encode(DOC)
        base = self.server.request("GET", "/velquor/svg/" + enc)
        wide = self.server.request("GET", "/velquor/svg/%s?scale=2" % enc)
        self.assertGreater(svg_width(wide[2]), 1.8 * svg_width(base[2]))
        self.assertNotEqual(wide[1]["etag"], base[1]["etag"])
        # The same option from a header, from the query and from JSON draws the same picture.
        ways = [
            self.server.request("GET", "/velquor/svg/%s?ruler=false" % enc),
            self.server.request("GET", "/velquor/svg/" + enc, headers={"Kroki-Diagram-Options-Ruler": "false"}),
            self.server.request("POST", "/", json.dumps({"diagram_source": DOC.decode(), "diagram_type": "velquor",
                                                         "diagram_options": {"ruler": False}})),
        ]
        for status, h, data in ways:
            self.assertEqual(status, 200)
            self.assertEqual(h["etag"], ways[0][1]["etag"])
            self.assertEqual(data, ways[0][2])
        self.assertNotEqual(ways[0][2], base[2])
        marked = encode(b"a=_|~_|~\r\n")
        self.assertNotEqual(self.server.request("GET", "/velquor/svg/%s?letters=false" % marked)[2],
                            self.server.request("GET", "/velquor/svg/" + marked)[2])
        refusals = [
            ("/velquor/svg/%s?colour=red" % enc, {}, b"'colour'"),
            ("/velquor/svg/" + enc, {"Kroki-Diagram-Options-Theme": "dark"}, b"'Theme'"),
            ("/velquor/svg/%s?scale=3" % enc, {}, b"scale takes 1 or 2"),
            ("/velquor/svg/%s?ruler=maybe" % enc, {}, b"ruler takes true or false"),
        ]
        for path, headers, text in refusals:
            with self.subTest(path=path[-20:], headers=headers):
                status, h, data = self.server.request("GET", path, headers=headers)
                self.assertEqual(status, 400)
                self.assertTrue(h["content-type"].startswith("text/plain"))
                self.assertIn(text, data)

    def test_editor_files(self):
        status, h, page = self.server.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(h["content-type"], "text/html; charset=utf-8")
        policy = dict(d.strip().split(" ", 1) for d in h["content-security-policy"].split(";"))
        for directive, value in (("default-src", "'none'"), ("script-src", "'self'"), ("style-src", "'self'"),
                                 ("img-src", "'self' data: blob:"), ("connect-src", "'self'"),
                                 ("object-src", "'none'"), ("base-uri", "'none'"), ("frame-ancestors", "'none'")):
            self.assertEqual(policy.get(directive), value, directive)
        self.assertEqual(h["x-content-type-options"], "nosniff")
        # Nothing inline for the policy to forbid, and no markup made from strings in the script.
        self.assertNotRegex(page, rb"<script(?![^>]*\bsrc=)|<style|\sstyle=|\son[a-z]+=")
        referenced = re.findall(rb'(?:src|href)="([^"#:]+)"', page)
        self.assertGreaterEqual(len(referenced), 3)
        types = {b"js": "text/javascript", b"css": "text/css", b"svg": "image/svg+xml"}
        for name in set(referenced):
            with self.subTest(file=name):
                status, fh, body = self.server.request("GET", "/" + name.decode())
                self.assertEqual(status, 200)
                self.assertTrue(fh["content-type"].startswith(types[name.rsplit(b".", 1)[1]]))
                self.assertEqual(fh["x-content-type-options"], "nosniff")
                if name.endswith(b".js"):
                    self.assertNotRegex(body, rb"innerHTML|outerHTML|insertAdjacentHTML|document\.write|eval\(|"
                                              rb"new Function|setTimeout\(['\"]")
        status, h2, body = self.server.request("GET", "/", headers={"If-None-Match": h["etag"]})
        self.assertEqual((status, body), (304, b""))
        self.assertEqual(self.server.request("HEAD", "/")[0], 200)

    def test_report(self):
        # (type, source, warnings as (line, column, code), error as (line, column) or None)
        cases = [
            ("velquor", DOC, [], None),
            ("velquor", b"a=_~\r\nbus=<AB*CD\r\n", [(2, 5, "bus-open-at-end")], None),
            ("velquor", b"# note\nx=~~\n@colour red\n", [(3, 1, "unknown-annotation")], None),
            ("velquor", "a=_~\nb\u2192=_~\n".encode(), [], (2, 2)),
            ("wavedrom", WAVE, [], None),
            ("wavedrom", b"{signal: [{wave: '3.4', over: 'x', under: 'y'}]}",
             [(1, 25, "not-imported"), (1, 36, "not-imported")], None),
            ("wavedrom", b"{signal: [{name: 'a', wave: '01'}", [], (1, 34)),
        ]
        for kind, source, warnings, error in cases:
            with self.subTest(kind=kind, source=source[:30]):
                status, h, data = self.server.request("POST", "/%s/report" % kind, source)
                self.assertEqual(status, 200, data)
                self.assertEqual(h["content-type"], "application/json")
                report = json.loads(data)
                found = [(w["line"], w["column"], w["code"]) for w in report["warnings"]]
                self.assertEqual([f[2] for f in found], [w[2] for w in warnings])
                if kind == "velquor":
                    self.assertEqual(found, warnings)
                if error:
                    self.assertEqual((report["error"]["line"], report["error"]["column"]), error)
                    self.assertNotIn("layout", report)
                    continue
                self.assertNotIn("error", report)
                self.assertTrue(report["alt"].startswith("Timing diagram"))
                layout = report["layout"]
                status, _, svg = self.server.request("POST", "/%s/svg" % kind, source)
                self.assertEqual(layout["width"], svg_width(svg))
                document = report.get("document", source.decode()).replace("\r\n", "\n").split("\n")
                rows = [[n + 1, line.index("=") + 1, len(line) - line.index("=") - 1]
                        for n, line in enumerate(document) if "=" in line and not line.startswith("@")]
                self.assertEqual(layout["rows"], rows)
                self.assertEqual((layout["cellWidth"], layout["rowHeight"], layout["rowStep"]), (10, 35, 35))
        # An import's document is velquor-render's import of the same file.
        with tempfile.NamedTemporaryFile(suffix=".json5") as f:
            f.write(WAVE)
            f.flush()
            imported = subprocess.run([RENDER, "--import", f.name, "-o", "-"], capture_output=True,
                                      check=True).stdout
        report = json.loads(self.server.request("POST", "/wavedrom/report", WAVE)[2])
        self.assertEqual(report["document"].encode("cp1252"), imported)

    def test_extract(self):
        doc = "t\u00b5s=_~_~\r\nbus=<A*B>\r\n"
        for fmt in ("png", "svg"):
            with self.subTest(fmt=fmt):
                status, _, picture = self.server.request("POST", "/velquor/" + fmt, doc.encode())
                self.assertEqual(status, 200)
                status, h, text = self.server.request("POST", "/extract", picture)
                self.assertEqual(status, 200, text)
                self.assertEqual(h["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(text.decode(), doc)
        status, _, data = self.server.request("POST", "/extract", b"\x89PNG\r\n\x1a\n broken")
        self.assertEqual(status, 400)
        self.assertIn(b"damaged", data)

    def test_window(self):
        # A window's pixels are the whole picture's rows there, at its edges too; it carries no document.
        tall = b"".join(b"r%d=_~_~<A%d*B>~~|__\r\n" % (i, i) for i in range(25)) + b"end=<open\r\n"
        whole, width, height = png_rows(self.server.request("POST", "/velquor/png", tall)[2])
        for top, rows in ((0, 40), (101, 77), (height - 30, 30), (height - 10, 500)):
            with self.subTest(top=top, rows=rows):
                status, h, data = self.server.request("POST", "/velquor/png?window=%d,%d" % (top, rows), tall)
                self.assertEqual(status, 200, data)
                part, part_width, part_height = png_rows(data)
                self.assertEqual((part_width, part_height), (width, min(rows, height - top)))
                self.assertEqual(part, whole[top:top + rows])
                self.assertNotIn(b"velquor", data.lower())
        for query, text in (("window=0,0", b"TOP,HEIGHT"), ("window=-1,10", b"TOP,HEIGHT"),
                            ("window=5", b"TOP,HEIGHT"), ("window=0,99999", b"TOP,HEIGHT")):
            with self.subTest(query=query):
                status, _, data = self.server.request("POST", "/velquor/png?" + query, tall)
                self.assertEqual(status, 400)
                self.assertIn(text, data)
        for path in ("/velquor/svg?window=0,10", "/velquor/report?window=0,10"):
            with self.subTest(path=path):
                status, _, data = self.server.request("POST", path, tall)
                self.assertEqual((status, data), (400, b"The diagram option window draws a PNG only.\n"))

    def test_conditional(self):
        path = "/velquor/svg/" + encode(DOC)
        status, h, _ = self.server.request("GET", path)
        for match in (h["etag"], 'W/%s, "x"' % h["etag"], "*"):
            status, h2, data = self.server.request("GET", path, headers={"If-None-Match": match})
            self.assertEqual((status, data), (304, b""))
            self.assertEqual(h2["etag"], h["etag"])
        self.assertEqual(self.server.request("GET", path, headers={"If-None-Match": '"other"'})[0], 200)

    def test_errors(self):
        enc = encode(DOC)
        bad_json = b"{signal: [{name: 'a', wave: '01'}"
        cases = [
            ("GET", "/wavedrom/svg/" + encode(bad_json), None, {}, 400, rb"diagram:1:\d+: error"),
            ("POST", "/wavedrom/svg", b"{signal: [{wave: 3}]}", {}, 400, rb"diagram:1:\d+: error"),
            ("GET", "/plantuml/svg/" + enc, None, {}, 404, b"plantuml"),
            ("GET", "/velquor/svg/a/b", None, {}, 404, b"Not found"),
            ("GET", "/velquor/jpeg/" + enc, None, {}, 400, b"jpeg"),
            ("POST", "/velquor/bmp", DOC, {}, 400, b"bmp"),
            ("POST", "/velquor", DOC, {"Accept": "text/html"}, 406, b"text/html"),
            ("PUT", "/velquor/svg", DOC, {}, 405, b"PUT"),
            ("DELETE", "/velquor/svg/" + enc, None, {}, 405, b"DELETE"),
            ("POST", "/velquor/svg/" + enc, DOC, {}, 405, b"POST"),
            ("GET", "/velquor/svg", None, {}, 405, b"GET"),
            ("PUT", "/", None, {}, 405, b"PUT"),
            ("GET", "/velquor/report", None, {}, 405, b"GET"),
            ("GET", "/extract", None, {}, 405, b"GET"),
            ("POST", "/editor.js", b"x", {}, 405, b"POST"),
            ("POST", "/extract", DOC, {}, 400, b"not a picture written by Velquor"),
            ("GET", "/velquor/svg/***", None, {}, 400, b"base64"),
            ("GET", "/velquor/svg/" + base64.urlsafe_b64encode(b"plain text").decode(), None, {}, 400, b"deflate"),
            ("GET", "/velquor/svg/" + encode(DOC)[:-6], None, {}, 400, b"deflate"),
            ("POST", "/", b"{not json", {}, 400, b"JSON"),
            ("POST", "/", json.dumps({"diagram_source": "a=_"}), {}, 400, b"diagram_type"),
            ("POST", "/", json.dumps({"diagram_source": "a=_", "diagram_type": "velquor", "x": 1}), {}, 400, b"'x'"),
            ("POST", "/", json.dumps({"diagram_source": "a=_", "diagram_type": "mermaid"}), {}, 404, b"mermaid"),
            ("POST", "/velquor/svg", b"a=_\0~", {}, 400, b"zero byte"),
        ]
        for method, path, body, headers, expected, text in cases:
            with self.subTest(method=method, path=path[:40]):
                status, h, data = self.server.request(method, path, body, headers)
                self.assertEqual(status, expected, data)
                self.assertTrue(h["content-type"].startswith("text/plain"))
                self.assertRegex(data, text)
                if status == 405:
                    self.assertIn("allow", h)

    def test_warnings_drawn(self):
        status, h, _ = self.server.request("POST", "/velquor/svg", b"bus=<AB*CD\r\n")
        self.assertEqual(status, 200)
        self.assertEqual(h["velquor-warnings"], "1")
        status, h, _ = self.server.request("POST", "/wavedrom/svg", b"{signal: [{wave: '3.4', over: '1'}], config: {skin: 'narrow'}}")
        self.assertEqual(status, 200)
        self.assertEqual(h["velquor-warnings"], "2")

    def test_limits(self):
        bomb = encode(b"a=" + b"_" * (10 << 20))  # 10 MB of text in about 14 KB: over --max-url
        tiny_bomb = encode(b"a=" + b"_" * (64 << 10))  # 64 KB in under 4 KB: under --max-url, over --max-source
        self.assertLess(len(tiny_bomb), 3000)
        cases = [
            ("POST", "/velquor/svg", b"a=" + b"_" * (65 << 10), {}, b"--max-body"),
            ("GET", "/velquor/svg/" + bomb[:3900] + "?scale=" + "1" * 300, None, {}, b"--max-url"),
            ("GET", "/velquor/svg/" + tiny_bomb, None, {}, b"--max-source"),
            ("POST", "/velquor/svg", TALL, {}, b"--max-rows"),
            ("POST", "/velquor/report", b"a=" + b"_" * (65 << 10), {}, b"--max-body"),
            ("POST", "/velquor/report", TALL, {}, b"--max-rows"),
            ("POST", "/extract", b"\x89PNG" + b"_" * (65 << 10), {}, b"--max-body"),
            ("POST", "/", json.dumps({"diagram_source": TALL.decode(), "diagram_type": "velquor"}), {}, b"--max-rows"),
        ]
        for method, path, body, headers, text in cases:
            with self.subTest(text=text, path=path[:30]):
                status, _, data = self.server.request(method, path, body, headers)
                self.assertEqual(status, 413, data)
                self.assertIn(text, data)
        # A header larger than a connection may hold is refused by the HTTP library itself.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            try:
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (10 << 20) + b"\r\n\r\n")
            except OSError:
                pass
            answer = s.recv(200)
            self.assertTrue(answer == b"" or re.match(rb"HTTP/1\.1 (431|413|400)", answer), answer)

    def test_slow_client_cut(self):
        # A request that trickles in is cut at the header deadline (1 s here) while others are served.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"GET /health HTTP/1.1\r\n")
            start = time.monotonic()
            closed = False
            while time.monotonic() - start < 8:
                try:
                    s.sendall(b"X-a: b\r\n")
                    if s.recv(1, socket.MSG_DONTWAIT) == b"":
                        closed = True
                        break
                except BlockingIOError:
                    pass
                except OSError:
                    closed = True
                    break
                self.assertEqual(self.server.request("GET", "/health")[0], 200)
                time.sleep(0.2)
            self.assertTrue(closed, "a trickling request was never cut")

    def test_health_metrics_log(self):
        status, h, data = self.server.request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual(h["content-type"], "application/json")
        health = json.loads(data)
        self.assertEqual(health["status"], "pass")
        self.assertRegex(health["version"], r"^\d+\.\d+")
        enc = encode(b"m=_~_~__\r\n")
        for _ in range(3):
            self.server.request("GET", "/velquor/png/" + enc)
        status, h, data = self.server.request("GET", "/metrics")
        self.assertEqual(status, 200)
        text = data.decode()
        for pattern in (r'velquor_requests_total\{type="velquor",format="png",status="200"\} [3-9]',
                        r'velquor_requests_total\{type="none",format="none",status="404"\}|velquor_requests_total',
                        r'velquor_render_seconds_bucket\{le="\+Inf"\} [1-9]', r"velquor_render_seconds_count [1-9]",
                        r"velquor_cache_hits_total [1-9]\d*\n", r"velquor_queue_depth \d", r"velquor_open_connections [1-9]"):
            self.assertRegex(text, pattern)
        log = self.server.stderr()
        self.assertRegex(log, r"\S+Z 127\.0\.0\.1 GET /velquor/png/\[%d\] 200 \d+ [\d.]+ms\n" % len(enc))
        self.assertNotIn(enc, log)


class Service(unittest.TestCase):
    def test_fatal_warnings_busy_and_drain(self):
        server = Server("--workers", "1", "--queue", "1", "--fatal-warnings", "--max-rows", "5000",
                        "--max-cells", "1000000", "--cache-bytes", "0")
        try:
            status, _, data = server.request("POST", "/velquor/svg", b"a=_~\r\nbus=<AB*CD\r\n")
            self.assertEqual(status, 400)
            self.assertRegex(data, rb"diagram:2:\d+: warning: ")
            # Many heavy renders at once: one worker, one place in the queue, the rest told to come back.
            heavy = b"".join(b"r%d=" % i + b"_~<AB*CD>" * 14 + b"\r\n" for i in range(3000))
            results = []

            def post(n):
                results.append(server.request("POST", "/velquor/png?scale=2", heavy))
            threads = [threading.Thread(target=post, args=(n,)) for n in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            statuses = sorted(r[0] for r in results)
            self.assertIn(200, statuses)
            self.assertIn(503, statuses)
            self.assertTrue(all(r[1].get("retry-after") for r in results if r[0] == 503))
            # SIGTERM while a render runs: it is answered, then the server exits 0.
            done = []
            t = threading.Thread(target=lambda: done.append(server.request("POST", "/velquor/png?scale=2", heavy)))
            t.start()
            time.sleep(0.05)
            server.process.send_signal(signal.SIGTERM)
            t.join()
            self.assertEqual(done[0][0], 200)
            self.assertEqual(server.process.wait(timeout=30), 0)
            self.assertIn("stopped", server.stderr())
            self.assertRaises(OSError, server.request, "GET", "/health")
        finally:
            server.stop()

    def test_command_line(self):
        for args, text in ((["--serve", "nowhere"], "ADDR:PORT"), (["--serve", "127.0.0.1:1", "--workers", "0"],
                                                                   "--workers"),
                           (["--serve", "127.0.0.1:1", "--max-body", "lots"], "--max-body"),
                           (["--serve", "127.0.0.1:1", "in.vqd"], "no INPUT")):
            with self.subTest(args=args):
                r = subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr)
        r = subprocess.run([RENDER, "--help"], capture_output=True, text=True, timeout=30)
        self.assertIn("--serve", r.stdout)
        r = subprocess.run([RENDER, "--serve", "--help"], capture_output=True, text=True, timeout=30)
        self.assertIn("--max-source", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
