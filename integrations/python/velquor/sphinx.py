"""Sphinx extension: ``extensions = ["velquor.sphinx"]`` and ``.. velquor::`` diagrams.

Diagrams are collected while Sphinx reads, drawn after reading in one velquor-render run per
format and option set, named by what they show and kept between builds."""

import os

from docutils import nodes
from docutils.parsers.rst import directives
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

from velquor import __version__
from velquor.core import (METRICS, SCHEMES, ZOOM, Cache, Options, VelquorError, find_renderer, inside, publish_file,
                          read_bytes, read_document, zoom_value, zoomed_size)

logger = logging.getLogger(__name__)

_IMAGE_OPTIONS = ("alt", "height", "width", "scale", "align", "classes")


class velquor_diagram(nodes.General, nodes.Element):
    """Stands for the picture until it is drawn; replaced by an image before writing."""


def _skip(self, node):
    raise nodes.SkipNode


def _align(argument):
    return directives.choice(argument, ("left", "center", "right", "top", "middle", "bottom"))


def _warn(message, location):
    logger.warning(message, location=location, type="velquor")


class VelquorDirective(SphinxDirective):
    optional_arguments = 1
    final_argument_whitespace = True
    has_content = True
    option_spec = {
        "alt": directives.unchanged,
        "height": directives.length_or_unitless,
        "width": directives.length_or_percentage_or_unitless,
        "scale": directives.percentage,
        "align": _align,
        "class": directives.class_option,
        "name": directives.unchanged,
        "caption": directives.unchanged,
        "metrics": lambda a: directives.choice(a, tuple(METRICS)),
        "ruler": directives.flag,
        "no-ruler": directives.flag,
        "letters": directives.flag,
        "no-letters": directives.flag,
        "settings": directives.path,
        "zoom": zoom_value,
        "scheme": lambda a: directives.choice(a, SCHEMES),
    }

    def _confined(self, written, path, here):
        """The real path of a file the directive names, or None (with a warning) when it lies
        outside the source folder and the folders velquor_allowed_dirs adds."""
        roots = [self.env.srcdir] + allowed_dirs(self.env.app)
        real = inside(path, roots)
        if real is None:
            _warn(f"velquor: {written} is outside the documentation source ({self.env.srcdir}); "
                  "add its folder to velquor_allowed_dirs in conf.py to use it", here)
        return real

    def run(self):
        source, lineno = self.get_source_info()
        here = f"{source}:{lineno}"
        if self.arguments and self.content:
            _warn("velquor: give a file or inline content, not both", here)
            return []
        if not self.arguments and not self.content:
            _warn("velquor: give a file or inline content", here)
            return []
        conf = self.config
        settings = ""
        if "settings" in self.options:
            rel, settings = self.env.relfn2path(self.options["settings"])
            self.env.note_dependency(rel)
            settings = self._confined(self.options["settings"], settings, here)
            if settings is None:
                return []
        elif conf.velquor_settings:
            settings = os.path.join(self.env.app.confdir, conf.velquor_settings)
            self.env.note_dependency(os.path.abspath(settings))
        if settings:
            try:
                read_bytes(settings)
            except OSError as e:
                _warn(f"velquor: cannot read settings file {settings}: {e.strerror}", here)
                return []
        scheme = self.options.get("scheme", conf.velquor_scheme)
        if scheme not in SCHEMES:
            _warn(f"velquor: velquor_scheme is light or auto, not {scheme!r}", here)
            return []
        try:
            zoom = self.options.get("zoom") or zoom_value(conf.velquor_zoom or ZOOM)
        except ValueError as e:
            _warn(f"velquor: velquor_{e}", here)
            return []
        options = Options(
            scheme=scheme,
            metrics=self.options.get("metrics", conf.velquor_metrics),
            ruler=("ruler" in self.options or conf.velquor_ruler) and "no-ruler" not in self.options,
            letters=("letters" in self.options or conf.velquor_letters) and "no-letters" not in self.options,
            settings=os.path.abspath(settings) if settings else "")
        if options.metrics not in METRICS:
            _warn(f"velquor: velquor_metrics is screen or export, not {options.metrics!r}", here)
            return []

        if self.arguments:
            rel, path = self.env.relfn2path(self.arguments[0])
            self.env.note_dependency(rel)
            path = self._confined(self.arguments[0], path, here)
            if path is None:
                return []
            try:
                document = read_document(path)
            except OSError as e:
                _warn(f"velquor: cannot read {self.arguments[0]}: {e.strerror}", here)
                return []
            except VelquorError as e:
                _warn(f"velquor: cannot read {self.arguments[0]}: {str(e).replace(path + ' ', 'it ')}", here)
                return []
            # A place in the file is named in the message, the directive is where Sphinx points.
            where = {"source": source, "line": lineno, "file": self.arguments[0]}
        else:
            # Lines as docutils cut them; velquor-render cuts the text again at the same breaks.
            document = "\n".join(self.content)
            lines = [(src, offset + 1) for src, offset in self.content.items]
            where = {"lines": lines}

        diagrams = self.env.velquor_diagrams.setdefault(self.env.docname, [])
        node = velquor_diagram()
        node["index"] = len(diagrams)
        node["docname"] = self.env.docname
        node["alt"] = self.options.get("alt") or ""
        node["zoom"] = zoom
        for key in ("height", "width", "scale"):
            if key in self.options:
                node[key] = self.options[key]
        node["classes"] += self.options.get("class", [])
        diagrams.append({"document": document, "options": options, "where": where})
        self.set_source_info(node)

        if "caption" not in self.options:
            if "align" in self.options:
                node["align"] = self.options["align"]
            self.add_name(node)
            return [node]
        figure = nodes.figure("", node)
        self.set_source_info(figure)
        if "align" in self.options:
            figure["align"] = self.options["align"]
        text, messages = self.state.inline_text(self.options["caption"], lineno)
        caption = nodes.caption(self.options["caption"], "", *text)
        caption.source, caption.line = source, lineno
        figure += caption
        self.add_name(figure)
        return [figure] + messages


def picture_format(builder):
    if builder.format == "html":
        return "svg"
    if builder.format == "latex":
        return "pdf"
    return "png"


def allowed_dirs(app):
    """Folders outside the source that conf.py allows diagrams and settings to be read from."""
    value = app.config.velquor_allowed_dirs or []
    if isinstance(value, str):
        value = [value]
    return [os.path.join(app.confdir, d) for d in value]


def _cache(app):
    if getattr(app, "velquor_cache", None) is None:
        program = find_renderer(app.config.velquor_render)
        folder = app.config.velquor_cache_dir
        # The build's own folder, never a shared one beside it: what the cache holds is published.
        folder = os.path.join(app.confdir, folder) if folder else os.path.join(app.doctreedir, "velquor-cache")
        app.velquor_cache = Cache(folder, program)
    return app.velquor_cache


_STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")


def _builder_inited(app):
    if not hasattr(app.env, "velquor_diagrams"):
        app.env.velquor_diagrams = {}
    app.velquor_read = set()
    app.velquor_results = {}
    if app.builder.format == "html":
        app.add_css_file("velquor.css")


def _build_finished(app, exception):
    if exception is None and app.builder.format == "html" and getattr(app.env, "velquor_diagrams", None):
        publish_file(os.path.join(_STATIC, "velquor.css"), os.path.join(app.outdir, "_static"))


def _purge(app, env, docname):
    getattr(env, "velquor_diagrams", {}).pop(docname, None)


def _merge(app, env, docnames, other):
    if not hasattr(env, "velquor_diagrams"):
        env.velquor_diagrams = {}
    for docname in docnames:
        if docname in getattr(other, "velquor_diagrams", {}):
            env.velquor_diagrams[docname] = other.velquor_diagrams[docname]


def _before_read(app, env, docnames):
    app.velquor_read = set(docnames)


def _outdated(app, env, added, changed, removed):
    # Pages name their pictures by the renderer's version: another renderer rewrites them.
    try:
        version = _cache(app).version
    except VelquorError:
        return []
    old = getattr(env, "velquor_version", None)
    env.velquor_version = version
    if old is None or old == version:
        return []
    return [d for d, found in getattr(env, "velquor_diagrams", {}).items() if found]


def _report(result, entry):
    where = entry["where"]

    def at(line, column, text):
        if "lines" in where:
            lines = where["lines"]
            _warn(f"velquor: column {column}: {text}", "%s:%d" % lines[min(line, len(lines)) - 1])
        else:
            _warn(f"velquor: {where['file']}:{line}:{column}: {text}", f"{where['source']}:{where['line']}")

    for w in result.warnings:
        at(w.line, w.column, w.message())
    if result.error and result.error_at:
        at(*result.error_at, result.error)
    elif result.error:
        place = "%s:%d" % where["lines"][0] if "lines" in where else f"{where['source']}:{where['line']}"
        _warn(f"velquor: {result.error}", place)


def _env_updated(app, env):
    """Every diagram of the build, drawn now in as few runs as there are option sets."""
    found = [(docname, i, entry) for docname, entries in sorted(getattr(env, "velquor_diagrams", {}).items())
             for i, entry in enumerate(entries)]
    if not found:
        return []
    fmt = picture_format(app.builder)
    try:
        results = _cache(app).render((entry["document"], entry["options"], fmt) for _, _, entry in found)
    except VelquorError as e:
        logger.warning(f"velquor: {e}", type="velquor")
        return []
    for (docname, i, entry), result in zip(found, results):
        app.velquor_results[(docname, i)] = result
        if docname in app.velquor_read or result.rendered:
            _report(result, entry)
    return []


def _doctree_resolved(app, doctree, docname):
    # LaTeX resolves one tree of all the documents under the name of its first.
    for node in list(doctree.findall(velquor_diagram)):
        origin = node.get("docname", docname)
        result = app.velquor_results.get((origin, node["index"]))
        if result is None:
            entries = getattr(app.env, "velquor_diagrams", {}).get(origin, [])
            if node["index"] < len(entries):
                entry = entries[node["index"]]
                try:
                    result = _cache(app).render([(entry["document"], entry["options"],
                                                  picture_format(app.builder))])[0]
                except VelquorError as e:
                    logger.warning(f"velquor: {e}", type="velquor")
        if result is None or not result.path:
            node.replace_self([])
            continue
        image = nodes.image(uri=result.path, candidates={"*": result.path})
        for key in _IMAGE_OPTIONS + ("ids", "names"):
            if key in node:
                image[key] = node[key]
        image["alt"] = node.get("alt") or result.alt
        image.source, image.line = node.source, node.line
        app.env.images.add_file(docname, result.path)
        if app.builder.format != "html":
            node.replace_self(image)
            continue
        # Drawn so that its text is the size of the page's, and scrolled sideways when wider
        # than the page rather than shrunk.
        size = zoomed_size(result.size, node.get("zoom", ZOOM))
        if size and "width" not in image and "height" not in image:
            image["width"], image["height"] = size
        image["classes"] += ["velquor", "no-scaled-link"]
        box = nodes.container("", image, classes=["velquor-scroll"])
        box.source, box.line = node.source, node.line
        node.replace_self(box)


def setup(app):
    app.add_config_value("velquor_render", None, "env")
    app.add_config_value("velquor_metrics", "screen", "env")
    app.add_config_value("velquor_ruler", True, "env")
    app.add_config_value("velquor_letters", True, "env")
    app.add_config_value("velquor_settings", None, "env")
    app.add_config_value("velquor_cache_dir", None, "")
    app.add_config_value("velquor_allowed_dirs", [], "env")
    app.add_config_value("velquor_zoom", None, "env", [int, float, str])
    app.add_config_value("velquor_scheme", "light", "env")
    app.add_node(velquor_diagram, **{f: (_skip, None) for f in ("html", "latex", "text", "man", "texinfo")})
    app.add_directive("velquor", VelquorDirective)
    app.connect("builder-inited", _builder_inited)
    app.connect("env-purge-doc", _purge)
    app.connect("env-merge-info", _merge)
    app.connect("env-before-read-docs", _before_read)
    app.connect("env-get-outdated", _outdated)
    app.connect("env-updated", _env_updated)
    app.connect("doctree-resolved", _doctree_resolved)
    app.connect("build-finished", _build_finished)
    return {"version": __version__, "parallel_read_safe": True, "parallel_write_safe": True,
            "env_version": 1}
