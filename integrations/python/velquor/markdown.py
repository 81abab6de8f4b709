"""```velquor blocks for plain Python-Markdown through pymdownx.superfences.

    fence = velquor.markdown.Fence(out_dir="site/_velquor", url="_velquor/")
    md = markdown.Markdown(extensions=["pymdownx.superfences"], extension_configs={
        "pymdownx.superfences": {"custom_fences": [fence.custom_fence()]}})
    html = md.convert(text)          # as many documents as you like, then
    warnings = fence.render()        # all their pictures in one velquor-render run
    html = fence.fill_sizes(html)    # each <img> its picture, alt text and size times the zoom

Attributes go in braces: ```{.velquor metrics=export no-ruler alt="Bus cycle"}. A settings file
is read from the working folder only, or from the folders named in allowed_dirs."""

import os

from velquor.core import Cache, VelquorError, find_renderer, inside
from velquor.fences import KNOWN, fill, image_tag, options_from, publish, zoom_from


class Fence:
    def __init__(self, out_dir, url="", render=None, cache_dir=None, allowed_dirs=(), **defaults):
        self.out_dir = os.path.abspath(out_dir)
        self.url = url
        self.defaults = defaults
        self.allowed = [os.getcwd()] + [os.path.abspath(d) for d in allowed_dirs]
        self.cache = Cache(cache_dir or os.path.join(os.getcwd(), ".velquor-cache"), find_renderer(render))
        self.blocks = []
        self.pictures = {}

    def custom_fence(self):
        return {"name": "velquor", "class": "velquor", "format": self.format, "validator": self.validator}

    def validator(self, language, inputs, options, attrs, md):
        for key, value in list(inputs.items()) + list(attrs.items()):
            if key not in KNOWN:
                return False
            options[key] = value if value != "" else True
        return True

    def format(self, source, language, class_name, options, md, **kwargs):
        diagram = options_from(options, self.defaults, os.getcwd())
        if isinstance(options.get("settings"), str) and inside(diagram.settings, self.allowed) is None:
            raise VelquorError(f"velquor: {options['settings']} is outside the working folder; name its folder "
                               "in allowed_dirs to use it")
        self.blocks.append((source, diagram, zoom_from(options, self.defaults)))
        return image_tag(options, placeholder=len(self.pictures) + len(self.blocks) - 1)

    def fill_sizes(self, html):
        """html with each <img> of a drawn block given its picture, alternative text (unless the
        block names one), width and height."""
        return fill(html, self.pictures)

    def render(self):
        """Draws every block met so far; returns the warnings as (block number from 1, line,
        column, text), and errors with line and column 0."""
        results = self.cache.render((text, diagram, "svg") for text, diagram, _ in self.blocks)
        found = []
        first = len(self.pictures)
        for number, (result, (_, _, zoom)) in enumerate(zip(results, self.blocks), 1):
            self.pictures[first + number - 1] = (f"{self.url}{os.path.basename(result.path)}", result, zoom)
            found += [(number, w.line, w.column, w.message()) for w in result.warnings]
            if result.error:
                found.append((number, *(result.error_at or (0, 0)), result.error))
            if result.path:
                publish(result, self.out_dir)
        self.blocks = []
        return found
