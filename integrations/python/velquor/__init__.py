"""Velquor timing diagrams in documentation builds: Sphinx (velquor.sphinx), MkDocs
(the "velquor" plugin) and Python-Markdown fences (velquor.markdown)."""

from pathlib import Path

# The project's one version, in the VERSION file beside this one (in a source tree a link to the
# project's own).
__version__ = (Path(__file__).parent / "VERSION").read_text(encoding="ascii").strip()
