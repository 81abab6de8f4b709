"""```velquor blocks for plain Python-Markdown through pymdownx.superfences.

    fence = velquor.markdown.Fence(out_dir="site/_velquor", url="_velquor/")
    md = markdown.Markdown(extensions=["pymdownx.superfences"], extension_configs={
        "pymdownx.superfences": {"custom_fences": [fence.custom_fence()]}})
    html = md.convert(text)          # as many documents as you like, then
    warnings = fence.render()        # all their pictures in one velquor-render run

Attributes go in braces: ```{.velquor metrics=export no-ruler alt="Bus cycle"}."""

import os

from velquor.core import Cache, find_renderer
from velquor.fences import KNOWN, document_of, image_tag, options_from, publish


class Fence:
    def __init__(self, out_dir, url="", render=None, cache_dir=None, **defaults):
        self.out_dir = os.path.abspath(out_dir)
        self.url = url
        self.defaults = defaults
        self.cache = Cache(cache_dir or os.path.join(os.getcwd(), ".velquor-cache"), find_renderer(render))
        self.blocks = []

    def custom_fence(self):
        return {"name": "velquor", "class": "velquor", "format": self.format, "validator": self.validator}

    def validator(self, language, inputs, options, attrs, md):
        for key, value in list(inputs.items()) + list(attrs.items()):
            if key not in KNOWN:
                return False
            options[key] = value if value != "" else True
        return True

    def format(self, source, language, class_name, options, md, **kwargs):
        document = document_of(source)
        diagram = options_from(options, self.defaults, os.getcwd())
        key = self.cache.key(document, diagram)
        self.blocks.append((document, diagram))
        return image_tag(f"{self.url}{key}.svg", options, document)

    def render(self):
        """Draws every block met so far; returns the warnings as (block number from 1, line,
        column, text), and errors with line and column 0."""
        results = self.cache.render((document, diagram, "svg") for document, diagram in self.blocks)
        found = []
        for number, result in enumerate(results, 1):
            found += [(number, line, column, text) for line, column, text in result.warnings]
            if result.error:
                found.append((number, 0, 0, result.error))
            if result.path:
                publish(result, self.out_dir)
        self.blocks = []
        return found
