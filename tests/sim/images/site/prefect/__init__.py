"""Prefect (simulated): only the version of the installed distribution."""
from ._version import __version__  # noqa: F401

__all__ = ["__version__"]
