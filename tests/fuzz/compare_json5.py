#!/usr/bin/python3
"""Holds Velquor's JSON5 reader against Debian's python3-json5 on generated texts.

usage: compare_json5.py JSON5_VERDICT [COUNT] [SEED]

JSON5_VERDICT is the json5_verdict program of a build (build/tests/diagram/json5_verdict). The
texts are random JSON5 documents, shaped like WaveJSON, then mutated a few characters at a time,
so that about half are refused. Each accept or refuse is compared; texts on which the reference
itself gives up (its recursion limit) are counted apart, and so are the reference's known
leniencies (KNOWN) and strictnesses (KNOWN_STRICT). Exits 1 on any other disagreement.
Runs on /usr/bin/python3, where Debian's json5 module lives.
"""
import random
import re
import struct
import subprocess
import sys

try:
    import json5
except ImportError:  # python3-json5 not installed: nothing to compare with
    print("python3-json5 is missing (scripts/install-deps.sh installs it)")
    sys.exit(77)

NAMES = ["signal", "name", "wave", "data", "period", "phase", "node", "edge", "config", "hscale",
         "head", "foot", "tick", "$x", "_y", "a1", "\u00e9t\u00e9", "if", "true", "null", "Infinity"]
WAVES = ["p...", "x.=.x", "01.zx=ud.23", "0|1", "<30>", "hlHL", "nN"]
SPACE = [" ", "  ", "\n", "\r\n", "\t", "", "", "", " // c\n", "/* c */", "\u00a0", "\ufeff", "\u2028"]
TOKENS = ["{", "}", "[", "]", ",", ":", "'", '"', "\\", "/", "*", "\n", "\r", "0", "1", ".", "e", "x",
          "+", "-", "0x", "Infinity", "NaN", "true", "null", "u", "\\u00", "\\x", "//", "/*", "*/", " ",
          "\u2028", "\u00e9", "\x00", "_", "$", "#", "`", "=", "(", ")", ";", "var ", "\ufeff", "\u200c"]


def space(r):
    return r.choice(SPACE)


def number(r):
    forms = [lambda: str(r.randint(0, 99)), lambda: "-" + str(r.randint(0, 9)), lambda: "+" + str(r.randint(1, 9)),
             lambda: "." + str(r.randint(0, 9)), lambda: str(r.randint(0, 9)) + ".",
             lambda: "%de%d" % (r.randint(0, 9), r.randint(-3, 3)), lambda: "0x%X" % r.randint(0, 999),
             lambda: r.choice(["NaN", "Infinity", "-Infinity"]), lambda: "%d.%dE+%d" % (r.randint(0, 9), r.randint(0, 9), r.randint(0, 9))]
    return r.choice(forms)()


def string(r):
    q = r.choice(["'", '"'])
    parts = []
    for _ in range(r.randint(0, 5)):
        parts.append(r.choice(WAVES + ["A0", "head", " ", "\\n", "\\'", '\\"', "\\t", "\\\\", "\\x41",
                                       "\\u00e9", "\\0", "\\\n", "\u2192", "\\q", "\\v", "\\b"]))
    body = "".join(parts)
    body = body.replace(q, "\\" + q) if "\\" + q not in body else body
    return q + body + q


def key(r):
    k = r.choice(NAMES)
    if r.random() < 0.3:
        return string(r)
    return k


def value(r, depth):
    roll = r.random()
    if depth > 4 or roll < 0.35:
        return r.choice([number, string, lambda r: r.choice(["true", "false", "null"])])(r)
    if roll < 0.7:
        items = [value(r, depth + 1) for _ in range(r.randint(0, 4))]
        trail = "," if items and r.random() < 0.3 else ""
        return "[" + space(r) + ("," + space(r)).join(items) + trail + space(r) + "]"
    members = [key(r) + space(r) + ":" + space(r) + value(r, depth + 1) for _ in range(r.randint(0, 4))]
    trail = "," if members and r.random() < 0.3 else ""
    return "{" + space(r) + ("," + space(r)).join(members) + trail + space(r) + "}"


def mutate(r, text):
    for _ in range(r.randint(1, 3)):
        i = r.randint(0, len(text))
        op = r.random()
        if op < 0.4:
            text = text[:i] + r.choice(TOKENS) + text[i:]
        elif op < 0.7:
            text = text[:i] + text[i + 1:]
        else:
            text = text[:i] + r.choice(TOKENS) + text[i + 1:]
    return text


# Where python3-json5 0.9.10 accepts what the JSON5 grammar does not: ours follows the grammar.
KNOWN = [
    ("the reference takes '-+' before a number", lambda text: re.search(r"-\+\s*[0-9.]", text)),
    ("the reference takes a name escape that starts with a digit", lambda text: re.search(r"[{,]\s*\\u003[0-9]", text)),
]


# Where python3-json5 0.9.10 refuses what the JSON5 grammar allows: ours takes it.
KNOWN_STRICT = [
    ("the reference refuses a sign before a hexadecimal number", lambda text: re.search(r"[-+]0[xX]", text)),
    ("the reference refuses a plus before Infinity or NaN", lambda text: re.search(r"\+(Infinity|NaN)", text)),
    ("the reference refuses a raw line or paragraph separator in a string",
     lambda text: "\u2028" in text or "\u2029" in text),
]


def known(text, ref):
    for why, test in KNOWN if ref == "A" else KNOWN_STRICT:
        if test(text):
            return why
    return None


def reference(text):
    try:
        json5.loads(text)
        return "A"
    except RecursionError:
        return None
    except Exception:  # the reference refuses with several exception types
        return "R"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    r = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 19)
    texts = []
    for _ in range(count):
        text = space(r) + value(r, 0) + space(r)
        if r.random() < 0.55:
            text = mutate(r, text)
        texts.append(text)
    stream = b"".join(struct.pack("<Q", len(b)) + b for b in (t.encode("utf-8", "surrogatepass") for t in texts))
    out = subprocess.run([sys.argv[1]], input=stream, stdout=subprocess.PIPE, check=True).stdout.decode()
    verdicts = out.splitlines()
    if len(verdicts) != len(texts):
        sys.exit("json5_verdict gave %d verdicts for %d texts" % (len(verdicts), len(texts)))
    accepted = agree = beyond = 0
    explained = {}
    differ = []
    for text, ours in zip(texts, verdicts):
        ref = reference(text)
        if ref is None:
            beyond += 1
            continue
        if ref == ours[0]:
            agree += 1
            accepted += ref == "A"
        elif known(text, ref):
            explained[known(text, ref)] = explained.get(known(text, ref), 0) + 1
        else:
            differ.append((text, ref, ours))
    print("%d texts: %d agree (%d accepted, %d refused), %d beyond the reference's recursion limit, %d differ"
          % (len(texts), agree, accepted, agree - accepted, beyond, len(differ) + sum(explained.values())))
    for why, n in explained.items():
        print("  %d where %s" % (n, why))
    for text, ref, ours in differ[:20]:
        print("  reference %s, ours %s: %r" % (ref, ours, text))
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
