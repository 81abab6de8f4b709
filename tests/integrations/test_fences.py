"""The parts of the Python package that need no tool: fences found in Markdown with their lines
and attributes, text encoded as a document, labels for the alternative text, the picture's key."""

import unittest

from velquor.core import Options, alt_text, diagram_key, encode_text
from velquor.fences import find_blocks, options_from, parse_attributes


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
        with self.assertRaises(ValueError):
            options_from({"metrics": "2"}, defaults, "/d")


class Documents(unittest.TestCase):
    def test_encode(self):
        self.assertEqual(encode_text("A=~_\nB=[\u20ac]"), (b"A=~_\r\nB=[\x80]\r\n", []))
        self.assertEqual(encode_text("A=\x81\u2603"), (b"A=\x81?\r\n", [(1, 4, "\u2603")]))

    def test_alt(self):
        self.assertEqual(alt_text(b"# note\r\n  CLK = ~_\rCS=~\n=~~\nD\xe9=x=y"), "Timing diagram: CLK, CS, D\xe9")
        self.assertEqual(alt_text(b"no rows"), "Timing diagram")

    def test_key(self):
        base = diagram_key("velquor-render 0.1", b"", Options(), b"A=~")
        for other in [diagram_key("velquor-render 0.2", b"", Options(), b"A=~"),
                      diagram_key("velquor-render 0.1", b"[Key]\nHI=^", Options(), b"A=~"),
                      diagram_key("velquor-render 0.1", b"", Options(ruler=False), b"A=~"),
                      diagram_key("velquor-render 0.1", b"", Options(), b"A=_")]:
            self.assertNotEqual(base, other)
        # The bindings count by their bytes, not by where the file lies.
        self.assertEqual(base, diagram_key("velquor-render 0.1", b"", Options(settings="/x.ini"), b"A=~"))


if __name__ == "__main__":
    unittest.main()
