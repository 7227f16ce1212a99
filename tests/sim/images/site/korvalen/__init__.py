"""Korvalen (simulated product package): version information only."""
from ._version import __version__  # noqa: F401

__all__ = ["__version__"]
