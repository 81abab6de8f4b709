"""MkDocs plugin ``plugins: [velquor]``: every ```velquor block of the site, drawn in one batch
once all pages are read, before they are written."""

import logging
import os

from mkdocs.config import config_options
from mkdocs.plugins import BasePlugin
from mkdocs.utils import get_relative_url

from velquor.core import Cache, VelquorError, encode_text, find_renderer, inside, read_bytes, read_document, zoom_value
from velquor.fences import fill_sizes, find_blocks, image_tag, options_from, parse_attributes, publish, zoom_from

log = logging.getLogger("mkdocs.plugins.velquor")

SITE_FOLDER = "_velquor"


class VelquorPlugin(BasePlugin):
    config_scheme = (
        ("render", config_options.Type(str, default="")),
        ("metrics", config_options.Choice(("screen", "export"), default="screen")),
        ("ruler", config_options.Type(bool, default=True)),
        ("letters", config_options.Type(bool, default=True)),
        ("settings", config_options.Type(str, default="")),
        ("cache_dir", config_options.Type(str, default="")),
        ("allowed_dirs", config_options.Type(list, default=[])),
        ("zoom", config_options.Type((int, float), default=1.5)),
        ("scheme", config_options.Choice(("light", "auto"), default="light")),
    )

    def on_config(self, config):
        self.base = os.path.dirname(os.path.abspath(config["config_file_path"] or "mkdocs.yml"))
        self.docs_dir = os.path.abspath(config["docs_dir"])
        self.allowed = [os.path.join(self.base, d) for d in self.config["allowed_dirs"]]
        self.blocks = []
        self.results = []
        self.cache = None
        try:
            zoom_value(self.config["zoom"])
        except ValueError as e:
            raise config_options.ValidationError(f"velquor: {e}") from None
        return config

    def _confined(self, written, path, roots, what):
        real = inside(path, roots + self.allowed)
        if real is None:
            raise VelquorError(f"{written} is outside {what}; add its folder to the plugin's allowed_dirs "
                               "in mkdocs.yml to use it")
        return real

    def _cache(self):
        if self.cache is None:
            folder = self.config["cache_dir"] or ".velquor-cache"
            self.cache = Cache(os.path.join(self.base, folder), find_renderer(self.config["render"] or None))
        return self.cache

    def on_page_markdown(self, markdown, page, config, files):
        source = page.file.src_path
        # Lines count in the file as written, front matter included.
        try:
            text = read_bytes(page.file.abs_src_path).decode("utf-8-sig", "replace").replace("\r\n", "\n")
            at = text.find(markdown)
            offset = text[:at].count("\n") if at >= 0 else 0
        except OSError:
            offset = 0
        lines = markdown.split("\n")
        out, last = [], 0
        for start, end, first, content, attr_text in find_blocks(markdown):
            out += lines[last:start]
            last = end
            place = f"{source}:{start + 1 + offset}"
            attrs, unknown = parse_attributes(attr_text)
            for key in unknown:
                log.warning(f"{place}: velquor: unknown attribute {key!r}")
            try:
                options = options_from(attrs, self.config, self.base)
                zoom = zoom_from(attrs, self.config)
                if isinstance(attrs.get("settings"), str):
                    self._confined(attrs["settings"], options.settings, [self.base, self.docs_dir],
                                   f"the project ({self.base})")
                if options.settings:
                    read_bytes(options.settings)
                if isinstance(attrs.get("file"), str):
                    path = os.path.join(os.path.dirname(page.file.abs_src_path), attrs["file"])
                    path = self._confined(attrs["file"], path, [self.docs_dir],
                                          f"the documentation source ({self.docs_dir})")
                    document, lines_of = read_document(path), None
                else:
                    document, unencodable = encode_text(content)
                    lines_of = [first + offset + k for k in range(max(1, len(content.split("\n"))))]
                    for line, column, ch in unencodable:
                        log.warning(f"{source}:{lines_of[line - 1]}: velquor: column {column}: {ch!r} is not in "
                                    "the document code page (Windows-1252); drawn as '?'")
                key = self._cache().key(document, options)
            except (OSError, ValueError, VelquorError) as e:
                log.warning(f"{place}: velquor: {getattr(e, 'strerror', None) or e}"
                            + (f": {e.filename}" if getattr(e, "filename", None) else ""))
                continue
            self.blocks.append({"document": document, "options": options, "place": place, "lines": lines_of,
                                "source": source, "file": attrs.get("file"), "zoom": zoom})
            src = get_relative_url(f"{SITE_FOLDER}/{key}.svg", page.url)
            out += ["", image_tag(src, attrs, document, placeholder=len(self.blocks) - 1), ""]
        out += lines[last:]
        return "\n".join(out)

    def on_env(self, env, config, files):
        """Every page is read: all pictures are drawn now, so that the pages are written with
        their sizes."""
        if not self.blocks:
            return env
        try:
            self.results = self._cache().render((b["document"], b["options"], "svg") for b in self.blocks)
        except VelquorError as e:
            log.warning(f"velquor: {e}")
            return env
        sizes = {i: (r.path, b["zoom"]) for i, (b, r) in enumerate(zip(self.blocks, self.results)) if r.path}
        for file in files.documentation_pages():
            if file.page is not None and file.page.content:
                file.page.content = fill_sizes(file.page.content, sizes)
        for block, result in zip(self.blocks, self.results):
            for line, column, text in result.warnings:
                if block["lines"]:
                    place = f"{block['source']}:{block['lines'][min(line, len(block['lines'])) - 1]}"
                    log.warning(f"{place}: velquor: column {column}: {text}")
                else:
                    log.warning(f"{block['place']}: velquor: {block['file']}:{line}:{column}: {text}")
            if result.error:
                log.warning(f"{block['place']}: velquor: {result.error}")
        return env

    def on_post_build(self, config):
        folder = os.path.join(config["site_dir"], SITE_FOLDER)
        for result in self.results:
            if result.path:
                publish(result, folder)
