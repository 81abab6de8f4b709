"""MkDocs plugin ``plugins: [velquor]``: every ```velquor block of the site, drawn in one batch
once all pages are read, before they are written."""

import logging
import os

from mkdocs.config import config_options
from mkdocs.plugins import BasePlugin
from mkdocs.utils import get_relative_url

from velquor.core import Cache, Result, VelquorError, find_renderer, inside, read_bytes, read_document, zoom_value
from velquor.fences import fill, find_blocks, image_tag, options_from, parse_attributes, publish, zoom_from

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
                    # velquor-render cuts the text into lines at the breaks it cuts a file at.
                    document = content
                    lines_of = [first + offset + k for k in range(max(1, len(content.split("\n"))))]
                self._cache()
            except (OSError, ValueError, VelquorError) as e:
                log.warning(f"{place}: velquor: {getattr(e, 'strerror', None) or e}"
                            + (f": {e.filename}" if getattr(e, "filename", None) else ""))
                continue
            self.blocks.append({"document": document, "options": options, "place": place, "lines": lines_of,
                                "source": source, "file": attrs.get("file"), "zoom": zoom, "url": page.url})
            out += ["", image_tag(attrs, placeholder=len(self.blocks) - 1), ""]
        out += lines[last:]
        return "\n".join(out)

    def on_env(self, env, config, files):
        """Every page is read: all pictures are drawn now, so that the pages are written with
        their sizes."""
        if not self.blocks:
            return env
        failed = None
        try:
            self.results = self._cache().render((b["document"], b["options"], "svg") for b in self.blocks)
        except VelquorError as e:
            # The pages still say that their diagrams were not drawn, and why.
            log.warning(f"velquor: {e}")
            failed = str(e)
            self.results = [Result(error=failed) for _ in self.blocks]
        pictures = {i: (get_relative_url(f"{SITE_FOLDER}/{os.path.basename(r.path)}", b["url"]) if r.path else "",
                        r, b["zoom"])
                    for i, (b, r) in enumerate(zip(self.blocks, self.results))}
        for file in files.documentation_pages():
            if file.page is not None and file.page.content:
                file.page.content = fill(file.page.content, pictures)
        if failed:
            return env
        for block, result in zip(self.blocks, self.results):
            places = [(w.line, w.column, w.message()) for w in result.warnings]
            if result.error:
                places.append((*result.error_at, result.error) if result.error_at else (0, 0, result.error))
            for line, column, text in places:
                if not line:
                    log.warning(f"{block['place']}: velquor: {text}")
                elif block["lines"]:
                    place = f"{block['source']}:{block['lines'][min(line, len(block['lines'])) - 1]}"
                    log.warning(f"{place}: velquor: column {column}: {text}")
                else:
                    log.warning(f"{block['place']}: velquor: {block['file']}:{line}:{column}: {text}")
        return env

    def on_post_build(self, config):
        folder = os.path.join(config["site_dir"], SITE_FOLDER)
        for result in self.results:
            if result.path:
                publish(result, folder)
