"""What every integration shares: finding velquor-render, naming pictures by what they show,
the cache, and rendering all the missing pictures in one run per option set."""

import hashlib
import json
import os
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
MAX_DOCUMENT = 256 * 1024 * 1024  # the most velquor-render reads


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


def zoomed_size(size, zoom):
    """(width, height) as strings of whole pixels for an <img> of a picture of size (as
    velquor-render --describe gives it) at zoom, or None."""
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


@dataclass(frozen=True)
class Warning:
    line: int  # in the document, from 1
    column: int
    text: str
    code: str = ""

    def message(self):
        """The text with its stable code, as compilers name their warnings."""
        return f"{self.text} [{self.code}]" if self.code else self.text


@dataclass
class Result:
    path: str = ""  # the picture, "" when it could not be drawn
    warnings: list = field(default_factory=list)  # Warning, in the document
    error: str = ""
    error_at: tuple = ()  # (line, column) in the document when the error has a place
    alt: str = "Timing diagram"
    size: tuple = ()  # (width, height) of the picture in pixels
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
    """Pictures in one folder, <key>.<format> with <key>.<format>.json (the SHA-256 of the
    picture's bytes), kept between builds and shared by builders. velquor-render names them:
    its --describe gives each diagram's key, alternative text, size and warnings."""

    def __init__(self, folder, program):
        self.folder = own_folder(folder)
        self.program = program
        self.version = renderer_version(program, self.folder)

    def render(self, requests):
        """requests: iterable of (diagram, Options, format), a diagram being the text written in
        the page (str) or the bytes of a document file. Returns a Result per request, in order;
        each option set is described by one velquor-render run and its missing pictures drawn by
        one more."""
        requests = list(requests)
        results = [None] * len(requests)
        groups = {}
        for i, (diagram, options, fmt) in enumerate(requests):
            groups.setdefault((fmt, options.for_format(fmt)), {}).setdefault(diagram, []).append(i)
        run = tempfile.mkdtemp(prefix="run-", dir=self.folder)
        try:
            for n, ((fmt, options), diagrams) in enumerate(groups.items()):
                for diagram, outcome in self._group(os.path.join(run, str(n)), fmt, options, list(diagrams)).items():
                    for i in diagrams[diagram]:
                        results[i] = outcome
        finally:
            shutil.rmtree(run, ignore_errors=True)
        return results

    def _group(self, run, fmt, options, diagrams):
        """Results of diagrams (texts and documents) at one format and option set."""
        os.mkdir(run)
        inputs, args = {}, []
        for n, diagram in enumerate(diagrams):
            text = isinstance(diagram, str)
            path = os.path.join(run, f"{n}.txt" if text else f"{n}.vqd")
            with open(path, "wb") as f:
                f.write(diagram.encode("utf-8", "surrogatepass") if text else diagram)
            inputs[path] = diagram
            args += ["--text", path] if text else [path]
        common = ["--format", fmt] + options.arguments()
        described, problem = self._describe(common + args)
        outcome, missing = {}, []
        for path, diagram in inputs.items():
            info = described.get(path)
            if info is None:
                outcome[diagram] = Result(error=problem or "velquor-render described no picture")
                continue
            error = info.get("error")
            if error:
                outcome[diagram] = Result(error=f"diagram not drawn: {error.get('text', '')} [{error.get('code')}]",
                                          error_at=(error["line"], error["column"]) if "line" in error else ())
                continue
            key = info["key"]
            result = Result(path=os.path.join(self.folder, f"{key}.{fmt}"), alt=info["alt"],
                            size=(info["width"], info["height"]),
                            warnings=[Warning(w["line"], w["column"], w["text"], w["code"]) for w in info["warnings"]])
            outcome[diagram] = result
            if not self._kept(result.path):
                missing.append((path, result))
        if missing:
            self._draw(run, fmt, common, missing)
        return outcome

    def _run(self, args):
        try:
            return subprocess.run([self.program] + args, capture_output=True, timeout=600)
        except (OSError, subprocess.SubprocessError) as e:
            raise VelquorError(f"cannot run {self.program}: {e}") from e

    def _describe(self, args):
        """{input: its --describe object}, and what velquor-render said otherwise."""
        run = self._run(["--describe"] + args)
        found = {}
        for line in run.stdout.decode("utf-8", "replace").splitlines():
            try:
                info = json.loads(line)
                found[info["input"]] = info
            except (ValueError, KeyError, TypeError):
                pass
        return found, run.stderr.decode("utf-8", "replace").strip()

    def _draw(self, run, fmt, common, missing):
        args = ["--out-dir", run, "--report", "json"] + common
        for path, _ in missing:
            args += ["--text", path] if path.endswith(".txt") else [path]
        done = self._run(args)
        errors, unclaimed = {}, []
        for line in done.stderr.decode("utf-8", "replace").splitlines():
            try:
                record = json.loads(line)
                if record.get("type") == "error" and "input" in record:
                    errors[record["input"]] = record["text"]
                    continue
                if record.get("type") in ("warning", "result"):
                    continue
            except (ValueError, AttributeError):
                pass
            unclaimed.append(line)
        for path, result in missing:
            drawn = os.path.splitext(path)[0] + "." + fmt
            if path in errors or not os.path.isfile(drawn):
                # Named as the author knows it, not by the file of this run.
                text = errors.get(path, "\n".join(unclaimed) or "velquor-render drew no picture")
                result.error = "diagram not drawn: " + text.replace(path, "the diagram")
                result.path = ""
                continue
            record = {"sha256": hashlib.sha256(read_bytes(drawn)).hexdigest()}
            # The record first: a picture is taken from the cache only with it.
            _write_atomic(result.path + ".json", json.dumps(record).encode())
            os.replace(drawn, result.path)
            result.rendered = True

    @staticmethod
    def _kept(picture):
        """Whether a picture drawn before is there with the bytes its record names."""
        try:
            known = json.loads(read_bytes(picture + ".json"))
            return hashlib.sha256(read_bytes(picture)).hexdigest() == known["sha256"]
        except (OSError, ValueError, KeyError, TypeError):
            return False
