"""Simulated Korvalen deployments: sandboxed "containers" driven by a fake docker CLI.

The package is used by three kinds of callers:
  * simctl (bring deployments up and down, inject faults),
  * bin/docker (the fake docker CLI the tool under test runs),
  * shim.py (one supervisor process per running container).
Everything container-side (the stand-in programs) lives under images/ and does not
import this package.
"""
