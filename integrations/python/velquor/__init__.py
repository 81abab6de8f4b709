"""Velquor timing diagrams in documentation builds: Sphinx (velquor.sphinx), MkDocs
(the "velquor" plugin) and Python-Markdown fences (velquor.markdown)."""

__version__ = "0.1"
