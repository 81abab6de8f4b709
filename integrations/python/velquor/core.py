"""What every integration shares: finding velquor-render, naming pictures by what they show,
the cache, and rendering all the missing pictures in one run per option set."""

import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
from dataclasses import dataclass, field, replace
from pathlib import Path

FORMATS = ("svg", "pdf", "png")
METRICS = {"screen": "1", "export": "2"}
SCHEMES = ("light", "auto")
ZOOM = 1.5  # 11 px diagram text beside 16 px body text
MAX_LINE = 4096
MAX_DOCUMENT = 256 * 1024 * 1024  # the most velquor-render reads
_C1_KEPT = {0x81, 0x8D, 0x8F, 0x90, 0x9D}  # undefined in Windows-1252, kept as bytes

_WARNING = re.compile(r"^(.*):(\d+):(\d+): warning: (.*)$")
_FAILURE = re.compile(r"^velquor-render: (.*?): (.*)$")


class VelquorError(Exception):
    pass


def find_renderer(configured=None):
    """The program named in the configuration, else one beside this package (an installed tree,
    then a source tree's build), else velquor-render on PATH."""
    if configured:
        found = shutil.which(os.path.expanduser(str(configured)))
        if not found:
            raise VelquorError(f"velquor-render not found: {configured}")
        return os.path.abspath(found)
    here = Path(__file__).resolve().parent
    # <prefix>/lib/python3/dist-packages/velquor, and <source>/integrations/python/velquor
    up = list(here.parents) + [here] * 4
    candidates = [up[2] / "velquor" / "velquor-render", up[3] / "bin" / "velquor-render",
                  up[2] / "build" / "render" / "velquor-render"]
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("velquor-render")
    if not found:
        raise VelquorError("velquor-render not found beside the velquor package or on PATH; "
                           "name it in the configuration (velquor_render)")
    return os.path.abspath(found)


_versions = {}


def renderer_version(program, memo_dir=None):
    """The renderer's --version, remembered in memo_dir by the program file's identity, so that
    a build with nothing to draw starts no velquor-render at all."""
    real = os.path.realpath(program)
    try:
        st = os.stat(real)
        identity = f"{real}|{st.st_size}|{st.st_mtime_ns}"
    except OSError:
        identity = real
    memo = os.path.join(memo_dir, "renderer.json") if memo_dir else None
    if identity not in _versions and memo:
        try:
            known = json.loads(read_bytes(memo))
            if known.get("identity") == identity:
                _versions[identity] = known["version"]
        except (OSError, ValueError, KeyError, AttributeError):
            pass
    if identity not in _versions:
        try:
            out = subprocess.run([program, "--version"], capture_output=True, check=True, timeout=60).stdout
        except (OSError, subprocess.SubprocessError) as e:
            raise VelquorError(f"cannot run {program}: {e}") from e
        _versions[identity] = out.decode("utf-8", "replace").strip()
        if memo:
            os.makedirs(memo_dir, exist_ok=True)
            _write_atomic(memo, json.dumps({"identity": identity, "version": _versions[identity]}).encode())
    return _versions[identity]


def encode_text(text):
    """Text as a document's bytes (Windows-1252, one byte a cell), with CR LF line breaks.
    Returns (bytes, [(line, column, char)]) for characters the code page cannot hold, which
    become "?"."""
    out = bytearray()
    bad = []
    for number, line in enumerate(text.splitlines(), 1):
        for column, ch in enumerate(line, 1):
            try:
                out += ch.encode("cp1252")
            except UnicodeEncodeError:
                if ord(ch) in _C1_KEPT:
                    out.append(ord(ch))
                else:
                    out += b"?"
                    bad.append((number, column, ch))
        out += b"\r\n"
    return bytes(out), bad


def labels(document):
    """The signal labels, as the diagram shows them, for the picture's alternative text."""
    found = []
    for line in re.split(rb"\r\n|\r|\n", document):
        line = line[:MAX_LINE]
        eq = line.find(b"=")
        if eq < 0:
            continue
        label = line[:eq].strip(bytes(range(33)))
        if label:
            found.append(label.decode("cp1252", "replace"))
    return found


def alt_text(document):
    found = labels(document)
    return "Timing diagram: " + ", ".join(found) if found else "Timing diagram"


@dataclass(frozen=True)
class Options:
    metrics: str = "screen"
    ruler: bool = True
    letters: bool = True
    settings: str = ""  # absolute path, or "" for the bindings beside the program
    scheme: str = "light"  # "auto" follows the page's light or dark scheme; SVG only

    def for_format(self, fmt):
        """The options that decide a picture of that format: the scheme is an SVG's alone."""
        return self if fmt == "svg" or self.scheme == "light" else replace(self, scheme="light")

    def arguments(self):
        args = ["--scale", METRICS[self.metrics]]
        if not self.ruler:
            args.append("--no-ruler")
        if not self.letters:
            args.append("--no-letters")
        if self.settings:
            args += ["--settings", self.settings]
        if self.scheme != "light":
            args += ["--scheme", self.scheme]
        return args


def inside(path, roots):
    """The real path of path when it lies in one of the folders roots (links resolved first),
    else None."""
    real = os.path.realpath(path)
    for root in roots:
        top = os.path.realpath(root)
        if real == top or real.startswith(top.rstrip(os.sep) + os.sep):
            return real
    return None


def own_folder(folder):
    """Makes folder (and its parents) if need be and returns its absolute path, refusing one
    that another user owns or others may write into: what lies in it is published as is."""
    folder = os.path.abspath(folder)
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    try:
        os.mkdir(folder, 0o755)
    except FileExistsError:
        pass
    st = os.stat(folder)
    if not stat.S_ISDIR(st.st_mode):
        raise VelquorError(f"cache folder {folder} is not a folder")
    if st.st_uid != os.geteuid() or st.st_mode & 0o022:
        raise VelquorError(f"cache folder {folder} is not yours alone (owner uid {st.st_uid}, mode "
                           f"{stat.S_IMODE(st.st_mode):o}); use a folder that you own and only you can write to")
    return folder


def svg_size(path):
    """The width and height in pixels an SVG of velquor-render declares, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    m = re.search(rb"<svg\b[^>]*?\swidth=\"(\d+(?:\.\d+)?)(?:px)?\"[^>]*?\sheight=\"(\d+(?:\.\d+)?)(?:px)?\"", head)
    return (float(m.group(1)), float(m.group(2))) if m else None


def zoomed_size(path, zoom):
    """(width, height) as strings of whole pixels for an <img> of the SVG at path, or None."""
    size = svg_size(path)
    if not size or zoom <= 0:
        return None
    return tuple(str(max(1, int(v * zoom + 0.5))) for v in size)


def zoom_value(value):
    """A zoom factor from configuration or an attribute; ValueError unless a positive number."""
    try:
        zoom = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"zoom is a positive number, not {value!r}") from None
    if not 0 < zoom <= 16:
        raise ValueError(f"zoom is a positive number up to 16, not {value!r}")
    return zoom


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_document(path):
    """A document file's bytes; one larger than velquor-render reads is refused before it is read."""
    if os.path.isfile(path) and os.path.getsize(path) > MAX_DOCUMENT:
        raise VelquorError(f"{path} is larger than {MAX_DOCUMENT // (1024 * 1024)} MiB, the most Velquor reads")
    return read_bytes(path)


def bindings_bytes(program, options):
    """The bindings a render uses, as bytes: the named settings file, else Velquor.ini beside
    the program (or nothing when there is none)."""
    path = options.settings or os.path.join(os.path.dirname(os.path.realpath(program)), "Velquor.ini")
    try:
        return read_bytes(path)
    except FileNotFoundError:
        if options.settings:
            raise
        return b""


def diagram_key(version, bindings, options, document):
    h = hashlib.sha256()
    for part in (b"velquor-picture-1", version.encode(), bindings,
                 json.dumps([options.metrics, options.ruler, options.letters]
                            + ([options.scheme] if options.scheme != "light" else [])).encode(), document):
        h.update(len(part).to_bytes(8, "little"))
        h.update(part)
    return h.hexdigest()[:32]


@dataclass
class Result:
    path: str = ""  # the picture, "" when it could not be drawn
    warnings: list = field(default_factory=list)  # (line, column, text) in the document
    error: str = ""
    rendered: bool = False  # drawn by this run, not taken from the cache


def _write_atomic(path, data, mode=None):
    """Writes a file whole or not at all through a temporary file made exclusively beside it (a
    random name, never following a link), renamed over path."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path) or ".", prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(tmp, mode & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        if os.path.lexists(tmp):
            os.unlink(tmp)
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def publish_file(source, folder):
    """Copies a picture into a published folder unless the same bytes are there already; a
    link or file planted under its name is replaced, never written through."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(source))
    data = read_bytes(source)
    if os.path.islink(target) or not os.path.isfile(target) or read_bytes(target) != data:
        _write_atomic(target, data, 0o644)
    return target


class Cache:
    """Pictures in one folder, <key>.<format>, with <key>.vqd (the document, the renderer's
    input) and <key>.warnings (what it said). Kept between builds and shared by builders."""

    def __init__(self, folder, program):
        self.folder = own_folder(folder)
        self.program = program
        self.version = renderer_version(program, self.folder)
        self._bindings = {}

    def key(self, document, options, fmt="svg"):
        options = options.for_format(fmt)
        if options not in self._bindings:
            self._bindings[options] = bindings_bytes(self.program, options)
        return diagram_key(self.version, self._bindings[options], options, document)

    def render(self, requests):
        """requests: iterable of (document bytes, Options, format). Returns a Result per request,
        in order; the missing pictures are drawn by one velquor-render run per format and option
        set."""
        requests = list(requests)
        results, todo = [], {}
        for document, options, fmt in requests:
            options = options.for_format(fmt)
            key = self.key(document, options, fmt)
            picture = os.path.join(self.folder, f"{key}.{fmt}")
            kept = self._kept(picture, os.path.join(self.folder, f"{key}.{fmt}.json"))
            if kept is not None:
                results.append(Result(picture, kept))
            else:
                results.append(None)
                todo.setdefault((fmt, options), {}).setdefault(key, (document, []))[1].append(len(results) - 1)
        for (fmt, options), diagrams in todo.items():
            outcome = self._run(fmt, options, {key: doc for key, (doc, _) in diagrams.items()})
            for key, (_, places) in diagrams.items():
                for i in places:
                    results[i] = outcome[key]
        return results

    @staticmethod
    def _kept(picture, record):
        """The warnings of a picture drawn before, or None when it is missing or its bytes are not
        the ones its record names."""
        try:
            known = json.loads(read_bytes(record))
            if hashlib.sha256(read_bytes(picture)).hexdigest() != known["sha256"]:
                return None
            return [tuple(w) for w in known["warnings"]]
        except (OSError, ValueError, KeyError, TypeError):
            return None

    def _run(self, fmt, options, documents):
        inputs = {}
        for key, document in documents.items():
            path = os.path.join(self.folder, f"{key}.vqd")
            _write_atomic(path, document)
            inputs[path] = key
        outcome = {key: Result(rendered=True) for key in documents}
        args = [self.program, "--out-dir", self.folder, "--format", fmt] + options.arguments() + list(inputs)
        env = dict(os.environ)
        # A PDF then carries no date at all, whatever the build's environment says.
        env.pop("SOURCE_DATE_EPOCH", None)
        try:
            run = subprocess.run(args, capture_output=True, env=env, timeout=600)
        except (OSError, subprocess.SubprocessError) as e:
            raise VelquorError(f"cannot run {self.program}: {e}") from e
        unclaimed = []
        for line in run.stderr.decode("utf-8", "replace").splitlines():
            m = _WARNING.match(line)
            if m and m.group(1) in inputs:
                outcome[inputs[m.group(1)]].warnings.append((int(m.group(2)), int(m.group(3)), m.group(4)))
                continue
            m = _FAILURE.match(line)
            if m and m.group(1) in inputs:
                message = m.group(2).replace(f"Cannot open file {m.group(1)}: ", "").replace(m.group(1), "the document")
                outcome[inputs[m.group(1)]].error = "diagram not drawn: " + message
                continue
            unclaimed.append(line)
        for key, result in outcome.items():
            picture = os.path.join(self.folder, f"{key}.{fmt}")
            if result.error or not os.path.isfile(picture):
                result.error = result.error or "\n".join(unclaimed) or "velquor-render drew no picture"
                continue
            result.path = picture
            record = {"sha256": hashlib.sha256(read_bytes(picture)).hexdigest(), "warnings": result.warnings}
            _write_atomic(os.path.join(self.folder, f"{key}.{fmt}.json"), json.dumps(record).encode())
        return outcome
