#!/usr/bin/env python3
"""The editor page at velquor-render --serve's root, in a headless Chromium driven by Selenium.

usage: test_editor.py VELQUOR_RENDER
Exits 77 (skipped) when Chromium, its driver or Selenium is not installed.
"""
import base64
import os
import random
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, Server, Unavailable  # noqa: E402

RENDER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/render/velquor-render"

HOSTILE = ['<script>alert("x")</script>', '"><img src=x onerror=alert(1)>']


def render(source, *flags, fmt="svg"):
    """velquor-render's picture of source, a document's bytes."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.vqd")
        with open(path, "wb") as f:
            f.write(source)
        return subprocess.run([RENDER, *flags, "--format", fmt, path, "-o", "-"], capture_output=True,
                              check=True).stdout


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(RENDER, "--workers", "2", "--max-rows", "500", "--max-body", "256K")
        cls.downloads = tempfile.TemporaryDirectory()
        try:
            cls.browser = Browser(downloads=cls.downloads.name)
        except Unavailable as e:
            cls.server.stop()
            print("SKIP: %s" % e)
            sys.exit(77)
        cls.files = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.files.cleanup()
        cls.downloads.cleanup()
        if cls.server.stop() != 0:
            raise AssertionError("the server did not stop cleanly")

    def setUp(self):
        self.b = self.browser
        self.b.open(self.server.url + "/")
        self.b.clear_storage()
        self.b.open(self.server.url + "/")
        self.b.wait_drawn()

    def file(self, name, data):
        path = os.path.join(self.files.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_typing_draws_velquor_renders_picture(self):
        # Typed key by key, each key a request that cancels the one before: the picture shown in the
        # end is the one of the whole text, byte for byte velquor-render's.
        for typed in ["CLK=~_~_~_~_\nBUS=<A*B>__", "a=_|~~\n\n" + "\n".join("r%d=~_" % i for i in range(30))]:
            with self.subTest(typed=typed[:20]):
                self.b.type_text(typed)
                self.b.wait_drawn()
                self.assertEqual(self.b.value(), typed)
                self.assertEqual(self.b.shown_svg(), render(typed.encode()))
                self.assertEqual(self.b.texts("#problems li"), [])
                self.assertEqual(self.b.attribute("#picture", "alt").split(": ")[1].split(", ")[:2],
                                 [line.split("=")[0] for line in typed.split("\n") if "=" in line][:2])
                # Twice the size is velquor-render's --scale 2, and back.
                for flags in (["--scale", "2"], []):
                    self.b.key("z", alt=True)
                    self.b.wait_drawn()
                    self.assertEqual(self.b.shown_svg(), render(typed.encode(), *flags))

    def test_problems_link_to_their_place(self):
        # (text, the line shown, where its link puts the cursor: line, column from 1)
        cases = [
            ("a=_~\nb\u2192=_~\n", "2:2: error: '\u2192' is no character of a Velquor document (Windows-1252)",
             (2, 2)),
            ("a=_~\nbus=<AB*CD\n", "2:5: ", (2, 5)),
            ("x=~~\n@colour red\n", "2:1: ", (2, 1)),
        ]
        for typed, shown, (line, column) in cases:
            with self.subTest(typed=typed):
                self.b.set_text(typed)
                self.b.wait_drawn()
                links = self.b.find("#problems li a")
                self.assertEqual(len(links), 1)
                self.assertTrue(links[0].text.startswith(shown), links[0].text)
                self.b.go_to_text_start()
                self.b.activate(links[0])
                offset = sum(len(t) + 1 for t in typed.split("\n")[:line - 1]) + column - 1
                self.assertEqual(self.b.selection(), (offset, offset))
                self.assertEqual(self.b.active_id(), "text")

    def test_limits_hold_for_the_page(self):
        # The service's limits refuse the page's requests as any others; the refusal is listed and
        # the last picture stays, greyed.
        many = "".join("r%d=~_\n" % i for i in range(501))
        for typed, shown in ((many, "error: The diagram has 501 rows; this server draws at most 500 (--max-rows)."),
                             ("a=" + "~" * (300 << 10), "error: The request body is larger than the server's limit")):
            with self.subTest(shown=shown[:30]):
                self.b.set_text("a=~_")
                self.b.wait_drawn()
                self.b.set_text(typed)
                self.b.wait_drawn()
                self.assertTrue(self.b.texts("#problems li")[0].startswith(shown), self.b.texts("#problems li"))
                self.assertEqual(self.b.find("#problems li a"), [])
                self.assertIn("stale", self.b.attribute("#picture", "class"))

    def test_cursor_cell_marked(self):
        typed = "CLK =~_~_~_\nDATA=<A*B>__\n"
        self.b.set_text(typed)
        self.b.find("#zoom")[0].click()
        self.b.wait_drawn()
        self.assertEqual(self.b.attribute("#zoom", "aria-pressed"), "true")
        layout = self.b.report(self.server, "?scale=2")["layout"]
        self.assertEqual(layout["cellWidth"], 20)
        # (offset of the text cursor, the cell named, whether a band is drawn)
        cases = [(0, "", False), (4, "", False), (5, "Row 1, cell 1", True),
                 (len("CLK =~_~_~_\nDATA=<A"), "Row 2, cell 3", True), (len("CLK =~_~_~_"), "Row 1, cell 7", True)]
        for offset, named, marked in cases:
            with self.subTest(offset=offset):
                self.b.put_cursor(offset)
                self.assertEqual(self.b.text_of("#cell"), named)
                band = self.b.band()
                self.assertEqual(band is not None, marked)
                if marked:
                    row, cell = [int(n) - 1 for n in named.replace("Row ", "").split(", cell ")]
                    self.assertEqual(band, (layout["x"] + cell * layout["cellWidth"],
                                            layout["y"] + row * layout["rowStep"], layout["cellWidth"],
                                            layout["rowHeight"]))
        # A click on a cell puts the text cursor before its character.
        self.b.click_picture(layout["x"] + 3 * layout["cellWidth"] + 2, layout["y"] + layout["rowStep"] + 5)
        self.assertEqual(self.b.selection()[0], len("CLK =~_~_~_\nDATA=<A*"))

    def test_tall_picture_drawn_in_view(self):
        # Past 150 rows the page shows the part of the picture in view, the server's pixels there,
        # and follows the text cursor down to the last row.
        typed = "".join("r%03d=_~_~<A*B>~~__\n" % i for i in range(400))
        self.b.set_text(typed)
        self.b.wait_drawn()
        for where in ("top", "end"):
            with self.subTest(where=where):
                if where == "end":
                    self.b.put_cursor(len(typed) - 3)
                    self.b.wait(lambda: self.b.painted() and self.b.js("return shownWindow.top") > 0,
                                "the part of the picture at the end")
                part = self.b.js("return shownWindow")
                view = self.b.js("const v = document.getElementById('view'); return [v.scrollTop, v.clientHeight]")
                self.assertLessEqual(part["top"], view[0])
                self.assertGreaterEqual(part["top"] + part["height"], min(view[0] + view[1],
                                                                          self.b.report(self.server)["layout"]["height"]))
                self.assertEqual(self.b.shown_picture(), self.server.post(
                    "/velquor/png?window=%d,%d" % (part["top"], part["height"]), typed.encode()))
        self.assertEqual(self.b.text_of("#cell"), "Row 400, cell 12")
        band = self.b.band()
        self.assertTrue(part["top"] <= band[1] and band[1] + band[3] <= part["top"] + part["height"], band)

    def test_open_files(self):
        doc = "t\u00b5s=_~_~\nbus=<A*B>\n"
        wave = b"{signal: [{name: 'clk', wave: 'p...'}, {name: 'data', wave: 'x=.x', data: ['D']}]}"
        wave_path = self.file("wave.json", wave)
        imported = subprocess.run([RENDER, "--import", wave_path, "-o", "-"], capture_output=True,
                                  check=True).stdout.decode("cp1252").replace("\r\n", "\n")
        cases = [
            ("saved.png", render(doc.encode("cp1252"), fmt="png"), doc),
            ("saved.svg", render(doc.encode("cp1252"), fmt="svg"), doc),
            ("noext", render(doc.encode("cp1252"), fmt="svg"), doc),
            ("desk.vqd", doc.replace("\n", "\r\n").encode("cp1252"), doc),
            ("utf8.vqd", doc.encode("utf-8"), doc),
            ("wave.json", wave, imported),
        ]
        for dropped in (False, True):
            for name, data, expected in cases:
                with self.subTest(name=name, dropped=dropped):
                    self.b.set_text("old=__")
                    self.b.wait_drawn()
                    if dropped:
                        self.b.drop_file(name, data)
                    else:
                        self.b.open_file(self.file(name, data))
                    self.b.wait_value(expected)
                    self.b.wait_drawn()
                    self.assertEqual(self.b.text_of("#name"), name if name.endswith(".vqd") else
                                     name.rsplit(".", 1)[0] + ".vqd")
        # What an open replaced comes back with a button; a text that was itself opened and not
        # edited is not kept.
        self.b.set_text("mine=~~__")
        self.b.open_file(self.file("a.vqd", b"a=_~"))
        self.b.wait_value("a=_~")
        self.b.open_file(self.file("b.vqd", b"b=~_"))
        self.b.wait_value("b=~_")
        self.b.find("#restore")[0].click()
        self.b.wait_value("mine=~~__")
        self.assertFalse(self.b.find("#restore")[0].is_displayed())
        # Every example the page offers opens as its file.
        examples = self.b.js("return [...document.querySelectorAll('#examples option')].map(o => o.value)")[1:]
        self.assertGreaterEqual(len(examples), 3)
        for example in examples:
            with self.subTest(example=example):
                self.b.set_text("old=__")
                self.b.wait_drawn()
                self.b.choose("#examples", example)
                with open(os.path.join(os.path.dirname(__file__), "..", "..", "examples", example), "rb") as f:
                    self.b.wait_value(f.read().decode("cp1252").replace("\r\n", "\n"))
                self.b.wait_drawn()
                self.assertEqual(self.b.text_of("#name"), example)
        # WaveJSON pasted over the text is imported; other text is pasted as it is.
        for pasted, expected in ((wave.decode(), imported), ("{ not signal", "{ not signal")):
            with self.subTest(pasted=pasted):
                self.b.set_text("old=__")
                self.b.wait_drawn()
                self.b.paste(pasted)
                self.b.wait_value(expected)
        # A file that is none of these is refused and the text stays.
        for name, data in (("photo.png", b"\x89PNG\r\n\x1a\nnot ours"), ("blob.bin", b"a=_\0~"),
                           ("bad.json", b"{signal: [")):
            with self.subTest(refused=name):
                self.b.set_text("kept=~~")
                self.b.wait_drawn()
                self.b.open_file(self.file(name, data))
                self.b.wait_status("Cannot open " + name)
                self.assertEqual(self.b.value(), "kept=~~")

    def test_share_links_round_trip(self):
        typed = "CLK=~_~_\nDATA=<Ab*Cd>\n# \u00b5 and <b>\n"
        self.b.set_text(typed)
        self.b.wait_drawn()
        self.b.key("l", ctrl=True, shift=True)
        picture_link = self.b.wait_attribute("#picture-link", "value")
        editor_link = self.b.attribute("#editor-link", "value")
        prefix = self.server.url + "/velquor/svg/"
        self.assertTrue(picture_link.startswith(prefix), picture_link)
        encoded = picture_link[len(prefix):]
        self.assertEqual(zlib.decompress(base64.urlsafe_b64decode(encoded + "==")).decode(), typed)
        with urllib.request.urlopen(picture_link) as answer:
            self.assertEqual(answer.read(), self.b.shown_svg())
        self.assertEqual(editor_link, self.server.url + "/#" + encoded)
        self.assertFalse(self.b.find("#link-note")[0].is_displayed())
        self.b.clear_storage()
        self.b.open("about:blank")
        self.b.open(editor_link)
        self.b.wait_value(typed)
        self.b.wait_drawn()
        self.assertEqual(self.b.shown_svg(), render(typed.encode("cp1252")))
        # The link's text is kept like a typed one, and the address no longer carries it.
        self.assertNotIn("#", self.b.url())
        self.b.open(self.server.url + "/")
        self.b.wait_value(typed)
        # A link too long for some platforms says so.
        noise = random.Random(1)
        self.b.set_text("".join("r%d=<%s>\n" % (i, "".join(noise.choice("~_AB*") for _ in range(60)))
                                for i in range(120)))
        self.b.key("l", ctrl=True, shift=True)
        self.b.wait(lambda: self.b.find("#link-note")[0].is_displayed(), "the note on the link's length")
        self.assertGreater(len(self.b.attribute("#picture-link", "value")), 4000)
        # An editor link pasted into the address of an open page opens it there.
        self.b.set_text("other=__")
        self.b.open(editor_link)
        self.b.wait_value(typed)

    def test_hostile_text_stays_text(self):
        for hostile in HOSTILE:
            with self.subTest(hostile=hostile):
                elements = self.b.element_count()
                # An unknown annotation's warning quotes it up to its first blank, and one with "="
                # is a comment.
                quoted = "@x" + hostile.replace(" ", "/").replace("=", "/")
                typed = "a=_~\n" + quoted + "\nb=<" + hostile + "\n"
                self.b.set_text(typed)
                self.b.wait_drawn()
                shown = self.b.texts("#problems li")
                self.assertTrue(any("'%s'" % quoted in line for line in shown), shown)
                self.b.open_file(self.file(hostile.replace("/", "_") + ".vqd", typed.encode()))
                self.b.wait_drawn()
                self.assertEqual(self.b.text_of("#name"), hostile.replace("/", "_") + ".vqd")
                self.assertEqual(self.b.element_count(), elements)
                self.assertFalse(self.b.alert_shown())
                self.assertEqual(self.b.shown_svg(), render(typed.encode()))

    def test_follows_dark_preference(self):
        colours = {}
        for scheme in ("light", "dark"):
            self.b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            colours[scheme] = self.b.js(
                "return ['body', '#text', '#paper'].map(s => getComputedStyle(document.querySelector(s)).backgroundColor)")
        self.b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.assertNotEqual(colours["light"][:2], colours["dark"][:2])
        # The picture stays a sheet of white paper, as it prints.
        self.assertEqual(colours["light"][2], "rgb(255, 255, 255)")
        self.assertEqual(colours["dark"][2], "rgb(255, 255, 255)")

    def test_keyboard_only(self):
        self.b.set_text("bus=<AB\n")
        self.b.wait_drawn()
        reached = self.b.tab_through(40)
        for wanted in ["examples", "open", "save", "svg", "png", "pdf", "share", "view", "text", "keys", "problem"]:
            self.assertIn(wanted, reached)
        # Ctrl+S downloads the document as the desktop editor saves it.
        self.b.focus("#text")
        self.b.key("s", ctrl=True)
        self.assertEqual(self.b.downloaded("example.vqd"), b"bus=<AB\r\n")
        # Ctrl+Shift+S, the picture shown.
        self.b.key("s", ctrl=True, shift=True)
        self.assertEqual(self.b.downloaded("example.svg"), self.b.shown_svg())


if __name__ == "__main__":
    unittest.main(verbosity=2)
