"""```velquor fenced blocks in Markdown: finding them with their attributes, and the pictures
they become."""

import html
import os
import re
import shutil

from velquor.core import METRICS, Options, alt_text, encode_text

_OPEN = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})[ \t]*"
                   r"(?:\{[ \t]*\.?velquor(?=[\s}])(?P<braced>[^}]*)\}|velquor(?=\s|$)(?P<plain>.*))[ \t]*$")
_ATTR = re.compile(r"""([A-Za-z][\w-]*)(?:=("[^"]*"|'[^']*'|[^\s"']+))?""")
KNOWN = {"alt", "width", "height", "class", "title", "metrics", "ruler", "no-ruler", "letters", "no-letters",
         "settings", "file"}


def parse_attributes(text):
    """Attributes as written after the fence: key="value", key=value or a bare flag. Returns
    (dict, [unknown keys])."""
    found, unknown = {}, []
    for m in _ATTR.finditer(text):
        key, value = m.group(1), m.group(2)
        if value and value[0] in "\"'":
            value = value[1:-1]
        if key not in KNOWN:
            unknown.append(key)
        found[key] = value if value is not None else True
    return found, unknown


def find_blocks(markdown):
    """Yields (start, end, first content line, content, attribute text) per velquor fence; lines
    from 1, start and end as line indexes of the fences (end exclusive)."""
    lines = markdown.split("\n")
    i = 0
    while i < len(lines):
        m = _OPEN.match(lines[i])
        if not m:
            i += 1
            continue
        fence, indent = m.group("fence"), len(m.group("indent"))
        close = re.compile(r"^ {0,3}" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}[ \t]*$")
        j = i + 1
        while j < len(lines) and not close.match(lines[j]):
            j += 1
        content = [line[indent:] if line[:indent].strip() == "" else line.lstrip() for line in lines[i + 1:j]]
        yield i, min(j + 1, len(lines)), i + 2, "\n".join(content), m.group("braced") or m.group("plain") or ""
        i = j + 1


def options_from(attrs, defaults, base_dir):
    """Options from the attributes over the defaults (a dict of metrics, ruler, letters, settings)."""
    settings = attrs.get("settings") or defaults.get("settings") or ""
    if settings:
        settings = os.path.abspath(os.path.join(base_dir, settings))
    metrics = attrs.get("metrics") or defaults.get("metrics") or "screen"
    if metrics not in METRICS:
        raise ValueError(f"metrics is screen or export, not {metrics!r}")
    ruler = ("ruler" in attrs or defaults.get("ruler", True)) and "no-ruler" not in attrs
    letters = ("letters" in attrs or defaults.get("letters", True)) and "no-letters" not in attrs
    return Options(metrics=metrics, ruler=bool(ruler), letters=bool(letters), settings=settings)


def image_tag(src, attrs, document):
    parts = [f'src="{html.escape(src)}"', f'alt="{html.escape(attrs.get("alt") or alt_text(document))}"']
    for key in ("width", "height", "title"):
        if isinstance(attrs.get(key), str):
            parts.append(f'{key}="{html.escape(attrs[key])}"')
    classes = " ".join(["velquor"] + ([attrs["class"]] if isinstance(attrs.get("class"), str) else []))
    parts.append(f'class="{html.escape(classes)}"')
    return "<img " + " ".join(parts) + " />"


def document_of(content):
    document, _ = encode_text(content)
    return document


def publish(result, folder):
    """Copies a drawn picture into the site folder, unless the same bytes are there already."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(result.path))
    if not os.path.isfile(target) or os.path.getsize(target) != os.path.getsize(result.path):
        shutil.copyfile(result.path, target)
    return target
