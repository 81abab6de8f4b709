"""The parts of the Python package that need no tool: fences found in Markdown with their lines
and attributes, the pictures' tags, and the rules on the folders and files the plugins read and
write. What velquor-render tells the plugins is held against them all by cases.py."""

import hashlib
import json
import os
import tempfile
import unittest

from velquor.core import Cache, Options, Result, VelquorError, inside, own_folder, publish_file
from velquor.fences import fill, find_blocks, image_tag, options_from, parse_attributes


class Fences(unittest.TestCase):
    def test_blocks(self):
        cases = [
            ("```velquor\nA=~_\n```\n", [(0, 3, 2, "A=~_", "")]),
            ("text\n\n~~~~ velquor metrics=export\nA=~\nB=_\n~~~~\n", [(2, 6, 4, "A=~\nB=_", "metrics=export")]),
            ("```{.velquor no-ruler}\nA=~\n```", [(0, 3, 2, "A=~", "no-ruler")]),
            ("```python\nA=~\n```\n", []),
            ("```velquorx\nA=~\n```\n", []),
            ("    ```velquor\n    A=~\n    ```\n", []),  # four blanks: a code block, not a fence
            ("  ```velquor\n  A=~\n   B=_\n  ```\n", [(0, 4, 2, "A=~\n B=_", "")]),
            ("````velquor\n```\nA=~\n````\n", [(0, 4, 2, "```\nA=~", "")]),
            ("```velquor\nA=~\n", [(0, 3, 2, "A=~\n", "")]),  # unclosed: to the end
        ]
        for markdown, expected in cases:
            with self.subTest(markdown=markdown):
                found = [(s, e, first, content, attrs.strip()) for s, e, first, content, attrs in find_blocks(markdown)]
                self.assertEqual(found, expected)

    def test_attributes(self):
        cases = [
            ('metrics=export no-ruler alt="Bus cycle, large"',
             {"metrics": "export", "no-ruler": True, "alt": "Bus cycle, large"}, []),
            ("file='a b.vqd' width=300 colour=red", {"file": "a b.vqd", "width": "300", "colour": "red"}, ["colour"]),
        ]
        for text, attrs, unknown in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_attributes(text), (attrs, unknown))

    def test_options(self):
        defaults = {"metrics": "screen", "ruler": False, "letters": True, "settings": ""}
        self.assertEqual(options_from({"ruler": True, "no-letters": True}, defaults, "/d"),
                         Options("screen", True, False, ""))
        self.assertEqual(options_from({"metrics": "export", "settings": "v.ini"}, defaults, "/d"),
                         Options("export", False, True, "/d/v.ini"))
        self.assertEqual(options_from({"scheme": "auto"}, defaults, "/d").scheme, "auto")
        for bad in ({"metrics": "2"}, {"scheme": "dark"}):
            with self.subTest(attrs=bad), self.assertRaises(ValueError):
                options_from(bad, defaults, "/d")

    def test_tags(self):
        drawn = Result(path="/c/k.svg", alt="Timing diagram: A", size=(131, 84))
        tags = [image_tag({}, 0), image_tag({"width": "50", "alt": "Mine"}, 1), image_tag({}, 2)]
        html = fill("\n".join(tags), {0: ("_v/k.svg", drawn, 1.5), 1: ("_v/k.svg", drawn, 1.5),
                                       2: ("_v/x.svg", Result(error="not drawn"), 1.5)})
        self.assertIn('src="_v/k.svg" alt="Timing diagram: A" width="197" height="126" class="velquor"', html)
        self.assertIn('src="_v/k.svg" alt="Mine" width="50" class="velquor"', html)
        self.assertIn('<div class="velquor-scroll" style="overflow-x:auto"><span class="velquor-failed">'
                      'Timing diagram not drawn: not drawn</span></div>', html)
        self.assertNotIn("velquor-pending", html)
        self.assertEqual(html.count('<div class="velquor-scroll" style="overflow-x:auto"><img '), 2)
        self.assertEqual(html.count('style="max-width:none"'), 2)
        # An error's text is shown as text, and a block never drawn at all says so too.
        html = fill(image_tag({}, 0) + image_tag({}, 1), {0: ("", Result(error="<b>bad</b>"), 1.5)})
        self.assertIn("Timing diagram not drawn: &lt;b&gt;bad&lt;/b&gt;</span>", html)
        self.assertEqual(html.count("velquor-failed"), 2)
        self.assertNotIn("<img", html)

    def test_scheme_is_an_svg_option(self):
        self.assertEqual(Options(scheme="auto").for_format("pdf"), Options())
        self.assertEqual(Options(scheme="auto").for_format("svg").arguments()[-2:], ["--scheme", "auto"])


class Folders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = os.path.realpath(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_own_folder(self):
        made = own_folder(os.path.join(self.d, "a", "cache"))
        self.assertTrue(os.path.isdir(made))
        for mode in (0o777, 0o775, 0o757):
            with self.subTest(mode=oct(mode)):
                os.chmod(made, mode)
                with self.assertRaisesRegex(VelquorError, "is not yours alone"):
                    own_folder(made)
        os.chmod(made, 0o700)
        self.assertEqual(own_folder(made), made)
        if os.geteuid() == 0:
            os.chown(made, 65534, 65534)
            with self.assertRaisesRegex(VelquorError, "owner uid 65534"):
                own_folder(made)

    def test_inside(self):
        src = os.path.join(self.d, "src")
        os.makedirs(os.path.join(src, "sub"))
        for name in ("in.vqd", "../out.vqd"):
            open(os.path.join(src, name), "w").close()
        os.symlink(os.path.join(self.d, "out.vqd"), os.path.join(src, "link.vqd"))
        cases = [("in.vqd", True), ("sub/../in.vqd", True), ("../out.vqd", False), ("sub/../../out.vqd", False),
                 ("link.vqd", False), ("/etc/os-release", False), ("../src2/x.vqd", False)]
        for name, ok in cases:
            with self.subTest(name=name):
                self.assertEqual(inside(os.path.join(src, name), [src]) is not None, ok)
        self.assertTrue(inside(os.path.join(src, "link.vqd"), [src, self.d]))

    def test_publish_never_writes_through_a_link(self):
        victim = os.path.join(self.d, "victim")
        with open(victim, "w") as f:
            f.write("keep")
        source = os.path.join(self.d, "p.svg")
        with open(source, "w") as f:
            f.write("<svg/>")
        site = os.path.join(self.d, "site")
        os.makedirs(site)
        os.symlink(victim, os.path.join(site, "p.svg"))
        target = publish_file(source, site)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        self.assertFalse(os.path.islink(target))
        with open(target) as f:
            self.assertEqual(f.read(), "<svg/>")
        self.assertEqual([n for n in os.listdir(site) if n != "p.svg"], [])

    def test_changed_picture_is_not_taken(self):
        picture = os.path.join(self.d, "k.svg")
        with open(picture, "wb") as f:
            f.write(b"<svg/>")
        with open(picture + ".json", "w") as f:
            json.dump({"sha256": hashlib.sha256(b"<svg/>").hexdigest()}, f)
        self.assertTrue(Cache._kept(picture))
        for planted in (b"<svg><script>alert(1)</script></svg>", b""):
            with self.subTest(planted=planted):
                with open(picture, "wb") as f:
                    f.write(planted)
                self.assertFalse(Cache._kept(picture))
        os.unlink(picture + ".json")
        self.assertFalse(Cache._kept(picture))


if __name__ == "__main__":
    unittest.main()
