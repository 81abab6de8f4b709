"""```velquor fenced blocks in Markdown: finding them with their attributes, and the pictures
they become."""

import html
import os
import re

from velquor.core import METRICS, SCHEMES, ZOOM, Options, publish_file, zoom_value, zoomed_size

_OPEN = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})[ \t]*"
                   r"(?:\{[ \t]*\.?velquor(?=[\s}])(?P<braced>[^}]*)\}|velquor(?=\s|$)(?P<plain>.*))[ \t]*$")
_ATTR = re.compile(r"""([A-Za-z][\w-]*)(?:=("[^"]*"|'[^']*'|[^\s"']+))?""")
KNOWN = {"alt", "width", "height", "class", "title", "metrics", "ruler", "no-ruler", "letters", "no-letters",
         "settings", "file", "zoom", "scheme"}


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
    scheme = attrs.get("scheme") or defaults.get("scheme") or "light"
    if scheme not in SCHEMES:
        raise ValueError(f"scheme is light or auto, not {scheme!r}")
    return Options(metrics=metrics, ruler=bool(ruler), letters=bool(letters), settings=settings, scheme=scheme)


def zoom_from(attrs, defaults):
    """The zoom of a block's <img>: its attribute, else the default; ValueError if not a number."""
    value = attrs.get("zoom")
    return zoom_value(value if isinstance(value, str) else defaults.get("zoom") or ZOOM)


_PENDING = re.compile(r'(src|alt)="velquor-pending-(\d+)"| data-velquor-size="(\d+)"')
_PENDING_TAG = re.compile(r'<img src="velquor-pending-(\d+)"[^>]*>')


def image_tag(attrs, placeholder):
    """The block's picture, in a box that scrolls sideways when the diagram is wider than the
    page, so that it is never shrunk. Its src, its alt (unless given) and its size (unless a
    width or height is given) wait for the picture: fill() puts them in by the placeholder."""
    pending = f"velquor-pending-{placeholder}"
    alt = attrs.get("alt") if isinstance(attrs.get("alt"), str) else pending
    parts = [f'src="{pending}"', f'alt="{html.escape(alt)}"']
    for key in ("width", "height", "title"):
        if isinstance(attrs.get(key), str):
            parts.append(f'{key}="{html.escape(attrs[key])}"')
    if not any(isinstance(attrs.get(k), str) for k in ("width", "height")):
        parts.append(f'data-velquor-size="{placeholder}"')
    classes = " ".join(["velquor"] + ([attrs["class"]] if isinstance(attrs.get("class"), str) else []))
    parts.append(f'class="{html.escape(classes)}"')
    parts.append('style="max-width:none"')
    return '<div class="velquor-scroll" style="overflow-x:auto"><img ' + " ".join(parts) + " /></div>"


def fill(text, pictures):
    """Puts in what image_tag left waiting: pictures maps a placeholder to (src, Result, zoom).
    A block without a picture becomes a line that says why, rather than a broken image."""
    def failed(m):
        _, result, _ = pictures.get(int(m.group(1)), ("", None, 0))
        if result is not None and result.path:
            return m.group(0)
        why = result.error if result is not None and result.error else "not drawn"
        return f'<span class="velquor-failed">{html.escape("Timing diagram not drawn: " + why)}</span>'

    def put(m):
        number = int(m.group(2) or m.group(3))
        src, result, zoom = pictures.get(number, ("", None, 0))
        drawn = result is not None and result.path
        if m.group(1) == "src":
            return f'src="{html.escape(src if drawn else "")}"'
        if m.group(1) == "alt":
            return f'alt="{html.escape(result.alt if result is not None else "Timing diagram")}"'
        found = zoomed_size(result.size, zoom) if drawn else None
        return f' width="{found[0]}" height="{found[1]}"' if found else ""
    return _PENDING.sub(put, _PENDING_TAG.sub(failed, text))


def publish(result, folder):
    """Copies a drawn picture into the site folder, unless the same bytes are there already."""
    return publish_file(result.path, folder)
