# GETs the address given as the one argument and writes the answer's body to
# standard output unchanged. An HTTP status of 400 or more is reported as
# "\nHTTP <status>\n" on standard error with exit status 1, as is a request
# that fails outright (with its reason).
# Given to `python -c` as one argument, the address following it.
#
# urllib.request from the standard library does the request: it runs with
# any Python 3 and, unlike some client libraries, never adds credentials of
# its own (no netrc lookup), so the request carries none.
import sys
import urllib.error
import urllib.request

url = sys.argv[1]
try:
    with urllib.request.urlopen(url, timeout=30) as response:
        status = response.status
        body = response.read()
except urllib.error.HTTPError as err:
    status = err.code
    try:
        body = err.read()
    except Exception:
        body = b""
except Exception as err:
    sys.stderr.write("GET %s failed: %s\n" % (url, getattr(err, "reason", err)))
    sys.exit(1)
sys.stdout.buffer.write(body)
sys.stdout.buffer.flush()
if status >= 400:
    sys.stderr.write("\nHTTP %d\n" % status)
    sys.exit(1)
