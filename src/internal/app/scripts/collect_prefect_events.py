"""Exports recent Prefect events as one JSON document on standard output.

Run inside a task-manager or task-worker container as `python -u <path>`.
The Prefect API is PREFECT_API_URL, or the server on the container's own
loopback interface. The first page comes from POST <api>/events/filter; the
following pages from the `next_page` links, until 200 events or 20 pages
have been read, a page comes back empty or no further page is offered.

Output: {"total": <the server's count>, "collected": <events read>,
"events": [<the first 200 events>]}, indented by two spaces. A failed
request ends the script with a message on standard error and status 1.

HTTP goes through urllib.request from the standard library rather than a
client library of the Prefect installation, so the script runs with any
Python 3 in the container.
"""

import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_API_URL = "http://127.0.0.1:4200/api"
PAGE_SIZE = 50  # the largest page the events API hands out
MAX_EVENTS = 200
MAX_PAGES = 20
TIMEOUT_SECONDS = 30


class RequestFailed(Exception):
    pass


def request_json(method, url, body=None):
    data = None
    headers = {"Accept": "application/json"}
    if body is not None:
        data = json.dumps(body).encode("utf-8")
        headers["Content-Type"] = "application/json"
    request = urllib.request.Request(url, data=data, headers=headers, method=method)
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as response:
            raw = response.read()
    except urllib.error.HTTPError as err:
        detail = ""
        try:
            detail = err.read().decode("utf-8", "replace").strip()
        except Exception:
            pass
        message = "%s %s: HTTP %d %s" % (method, url, err.code, err.reason)
        if detail:
            message += ": " + detail
        raise RequestFailed(message)
    except (urllib.error.URLError, OSError, ValueError) as err:
        raise RequestFailed("%s %s: %s" % (method, url, getattr(err, "reason", err)))
    try:
        answer = json.loads(raw)
    except ValueError as err:
        raise RequestFailed("%s %s: the answer is not JSON: %s" % (method, url, err))
    if not isinstance(answer, dict):
        raise RequestFailed("%s %s: the answer is not a JSON object" % (method, url))
    return answer


def events_of(page):
    events = page.get("events")
    if events is None:
        return []
    if not isinstance(events, list):
        raise RequestFailed("the answer's events member is not a list")
    return events


def collect(api_url):
    page = request_json("POST", api_url + "/events/filter", {"limit": PAGE_SIZE})
    total = page.get("total")
    if total is None:
        total = 0
    gathered = events_of(page)
    pages = 1
    while len(gathered) < MAX_EVENTS and page.get("next_page") and pages < MAX_PAGES:
        # next_page is an absolute link; a relative one is taken against the API.
        url = urllib.parse.urljoin(api_url + "/", str(page["next_page"]))
        page = request_json("GET", url)
        events = events_of(page)
        if not events:
            break
        gathered.extend(events)
        pages += 1
    return {"total": total, "collected": len(gathered), "events": gathered[:MAX_EVENTS]}


def main():
    api_url = os.environ.get("PREFECT_API_URL") or DEFAULT_API_URL
    if api_url.endswith("/"):
        api_url = api_url[:-1]
    try:
        result = collect(api_url)
    except RequestFailed as err:
        sys.stderr.write("failed to collect Prefect events: %s\n" % err)
        return 1
    sys.stdout.write(json.dumps(result, indent=2, default=str) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
