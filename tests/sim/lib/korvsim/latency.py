"""The round trip of a real client to its daemon or API server, simulated.

A real `docker` or `kubectl` call spends most of its time waiting on the
daemon or the API server, not computing; the stand-ins answer at once. With
KORVALEN_SIM_CLI_LATENCY_MS set, each call of the fake `docker` or `kubectl`
first sleeps that many milliseconds, so that a run of the tool is bound by
waiting as against a real deployment (what running collectors side by side
gains shows only then). Imported before anything heavy, so that the wait is
the bulk of a call's time.
"""

import os
import sys
import time

VARIABLE = "KORVALEN_SIM_CLI_LATENCY_MS"


def wait(program):
    text = os.environ.get(VARIABLE, "")
    if not text:
        return
    try:
        milliseconds = float(text)
    except ValueError:
        milliseconds = -1.0
    if not milliseconds >= 0:
        sys.stderr.write("%s: %s must be a number of milliseconds >= 0, got %r\n"
                         % (program, VARIABLE, text))
        sys.exit(125)
    time.sleep(milliseconds / 1000.0)
