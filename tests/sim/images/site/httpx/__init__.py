"""A small httpx work-alike over urllib, shipped in the simulated images.

It covers the synchronous API the Korvalen scripts use: httpx.get/post/request,
httpx.Client (context manager, base_url, headers, timeout), Response (status_code,
text, content, json(), headers, is_success, raise_for_status()) and the exception
hierarchy (HTTPError, RequestError, TimeoutException, ConnectError, HTTPStatusError).
No async client, no HTTP/2, no streaming.
"""

import json as _json
import socket
import urllib.error
import urllib.parse
import urllib.request

from ._version import __version__  # noqa: F401

_REASONS = {200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
            403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 422: "Unprocessable Entity",
            500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable"}


class HTTPError(Exception):
    def __init__(self, message, request=None):
        super().__init__(message)
        self.request = request


class RequestError(HTTPError):
    pass


class TransportError(RequestError):
    pass


class TimeoutException(TransportError):
    pass


class ConnectTimeout(TimeoutException):
    pass


class ReadTimeout(TimeoutException):
    pass


class NetworkError(TransportError):
    pass


class ConnectError(NetworkError):
    pass


class HTTPStatusError(HTTPError):
    def __init__(self, message, request=None, response=None):
        super().__init__(message, request)
        self.response = response


class Timeout:
    def __init__(self, timeout=5.0, connect=None, read=None, write=None, pool=None):
        if isinstance(timeout, Timeout):
            timeout = timeout.read
        self.read = read if read is not None else timeout
        self.connect = connect if connect is not None else timeout


def _seconds(t):
    if isinstance(t, Timeout):
        return t.read
    return t


class Request:
    def __init__(self, method, url, headers=None, content=None):
        self.method = method
        self.url = URL(url)
        self.headers = dict(headers or {})
        self.content = content or b""


class URL(str):
    pass


class Headers(dict):
    def get(self, key, default=None):
        for k, v in self.items():
            if k.lower() == key.lower():
                return v
        return default


class Response:
    def __init__(self, status_code, content=b"", headers=None, request=None):
        self.status_code = status_code
        self.content = content
        self.headers = Headers(headers or {})
        self.request = request
        self.url = request.url if request else URL("")
        self.reason_phrase = _REASONS.get(status_code, "")

    @property
    def text(self):
        return self.content.decode("utf-8", errors="replace")

    def json(self, **kw):
        return _json.loads(self.content, **kw)

    @property
    def is_success(self):
        return 200 <= self.status_code < 300

    @property
    def is_error(self):
        return self.status_code >= 400

    @property
    def is_client_error(self):
        return 400 <= self.status_code < 500

    @property
    def is_server_error(self):
        return 500 <= self.status_code < 600

    def raise_for_status(self):
        if self.is_success:
            return self
        kind = "Client error" if self.status_code < 500 else "Server error"
        msg = ("%s '%d %s' for url '%s'\nFor more information check: "
               "https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/%d"
               % (kind, self.status_code, self.reason_phrase, self.url, self.status_code))
        raise HTTPStatusError(msg, request=self.request, response=self)

    def __repr__(self):
        return "<Response [%d %s]>" % (self.status_code, self.reason_phrase)


def _send(method, url, params=None, json=None, data=None, content=None, headers=None, timeout=5.0):
    if params:
        q = urllib.parse.urlencode(params, doseq=True)
        url = url + ("&" if "?" in url else "?") + q
    hdrs = {"user-agent": "python-httpx/%s" % __version__, "accept": "*/*"}
    hdrs.update({k.lower(): v for k, v in (headers or {}).items()})
    body = None
    if json is not None:
        body = _json.dumps(json).encode()
        hdrs.setdefault("content-type", "application/json")
    elif content is not None:
        body = content.encode() if isinstance(content, str) else content
    elif data is not None:
        body = urllib.parse.urlencode(data).encode() if isinstance(data, dict) else data
        hdrs.setdefault("content-type", "application/x-www-form-urlencoded")
    request = Request(method, url, hdrs, body)
    req = urllib.request.Request(url, data=body, method=method, headers=hdrs)
    try:
        with urllib.request.urlopen(req, timeout=_seconds(timeout)) as r:
            return Response(r.status, r.read(), dict(r.headers.items()), request)
    except urllib.error.HTTPError as e:
        return Response(e.code, e.read(), dict(e.headers.items()) if e.headers else {}, request)
    except urllib.error.URLError as e:
        reason = e.reason
        if isinstance(reason, socket.timeout):
            raise ConnectTimeout("timed out", request=request)
        raise ConnectError(str(reason), request=request)
    except socket.timeout:
        raise ReadTimeout("timed out", request=request)
    except ConnectionError as e:
        raise ConnectError(str(e), request=request)


class Client:
    def __init__(self, base_url="", headers=None, timeout=5.0, follow_redirects=False, verify=True, **kw):
        self.base_url = base_url.rstrip("/") if base_url else ""
        self.headers = dict(headers or {})
        self.timeout = timeout

    def _url(self, url):
        if self.base_url and not urllib.parse.urlsplit(url).scheme:
            return self.base_url + "/" + url.lstrip("/")
        return url

    def request(self, method, url, **kw):
        headers = dict(self.headers)
        headers.update(kw.pop("headers", None) or {})
        timeout = kw.pop("timeout", self.timeout)
        return _send(method, self._url(url), headers=headers, timeout=timeout, **kw)

    def get(self, url, **kw):
        return self.request("GET", url, **kw)

    def post(self, url, **kw):
        return self.request("POST", url, **kw)

    def put(self, url, **kw):
        return self.request("PUT", url, **kw)

    def patch(self, url, **kw):
        return self.request("PATCH", url, **kw)

    def delete(self, url, **kw):
        return self.request("DELETE", url, **kw)

    def close(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def request(method, url, **kw):
    return _send(method, url, **kw)


def get(url, **kw):
    return _send("GET", url, **kw)


def post(url, **kw):
    return _send("POST", url, **kw)


def put(url, **kw):
    return _send("PUT", url, **kw)


def delete(url, **kw):
    return _send("DELETE", url, **kw)
