"""Korvalen Python SDK (simulated).

Synchronous client for the Korvalen API server of the simulated deployment:

    from korvalen_sdk import Config, KorvalenClientSync
    client = KorvalenClientSync(address="http://korvalen-server:8000", config=Config(api_token="..."))
    data = client.execute_graphql(query="{ KorvalenStatus { summary { schema_hash_synced } } }", timeout=30)
    tasks = client.list_tasks(states=["PENDING", "RUNNING"])      # list of Task
    [t.model_dump() for t in tasks]                                # plain dicts with "id" and "title"

Defaults come from the environment: the address from KORVALEN_ADDRESS, then
KORVALEN_INTERNAL_ADDRESS, then http://korvalen-server:8000; the token from
KORVALEN_API_TOKEN; the page size of listings from KORVALEN_PAGINATION_SIZE (200).
Errors raise KorvalenError subclasses whose text carries the server's message
(for example "HTTP 422: Invalid limit: must be less than or equal to 100.").
"""

import json
import os
import urllib.error
import urllib.parse
import urllib.request

from ._version import __version__  # noqa: F401

DEFAULT_ADDRESS = "http://korvalen-server:8000"


class KorvalenError(Exception):
    pass


class KorvalenConnectionError(KorvalenError):
    pass


class KorvalenAPIError(KorvalenError):
    def __init__(self, status_code, message):
        super().__init__("HTTP %d: %s" % (status_code, message))
        self.status_code = status_code
        self.message = message


class KorvalenGraphQLError(KorvalenError):
    def __init__(self, errors):
        self.errors = errors
        super().__init__("; ".join(str(e.get("message", e)) if isinstance(e, dict) else str(e) for e in errors))


class Config:
    def __init__(self, api_token=None, timeout=30.0, page_size=None, verify_ssl=True, **extra):
        self.api_token = api_token
        self.timeout = timeout
        self.page_size = page_size
        self.verify_ssl = verify_ssl
        self.extra = extra

    @classmethod
    def from_env(cls):
        size = os.environ.get("KORVALEN_PAGINATION_SIZE")
        return cls(api_token=os.environ.get("KORVALEN_API_TOKEN") or None,
                   page_size=int(size) if size and size.isdigit() else None)


class Task:
    """One product task (a Prefect flow run driven by Korvalen)."""

    def __init__(self, data):
        self._data = dict(data)
        for k, v in data.items():
            setattr(self, k, v)

    def model_dump(self, **kw):
        return dict(self._data)

    dict = model_dump
    to_dict = model_dump

    def __getitem__(self, key):
        return self._data[key]

    def __repr__(self):
        return "Task(id=%r, title=%r, state=%r)" % (self._data.get("id"), self._data.get("title"), self._data.get("state"))


class KorvalenClientSync:
    def __init__(self, address=None, config=None, **kw):
        self.address = (address or os.environ.get("KORVALEN_ADDRESS") or os.environ.get("KORVALEN_INTERNAL_ADDRESS")
                        or DEFAULT_ADDRESS).rstrip("/")
        self.config = config or Config.from_env()
        if self.config.api_token is None:
            self.config.api_token = os.environ.get("KORVALEN_API_TOKEN") or None

    @classmethod
    def from_env(cls):
        return cls()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        pass

    def _request(self, method, path, body=None, timeout=None):
        url = self.address + path
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(url, data=data, method=method)
        req.add_header("content-type", "application/json")
        req.add_header("user-agent", "korvalen-sdk/%s" % __version__)
        if self.config.api_token:
            req.add_header("authorization", "Bearer %s" % self.config.api_token)
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.config.timeout) as r:
                raw = r.read()
                status = r.status
        except urllib.error.HTTPError as e:
            raw = e.read()
            status = e.code
        except (urllib.error.URLError, OSError) as e:
            raise KorvalenConnectionError("could not reach the Korvalen API at %s: %s"
                                          % (self.address, getattr(e, "reason", e)))
        try:
            payload = json.loads(raw) if raw else None
        except ValueError:
            payload = raw.decode(errors="replace")
        if status >= 400:
            msg = payload
            if isinstance(payload, dict):
                msg = payload.get("detail") or payload.get("message") or \
                    "; ".join(e.get("message", "") for e in payload.get("errors", [])) or json.dumps(payload)
            raise KorvalenAPIError(status, str(msg))
        return payload

    def execute_graphql(self, query, variables=None, timeout=None, operation_name=None):
        body = {"query": query}
        if variables:
            body["variables"] = variables
        if operation_name:
            body["operationName"] = operation_name
        payload = self._request("POST", "/graphql", body, timeout)
        if isinstance(payload, dict) and payload.get("errors"):
            raise KorvalenGraphQLError(payload["errors"])
        return (payload or {}).get("data")

    def get_info(self, timeout=None):
        return self._request("GET", "/api/info", timeout=timeout)

    def list_tasks(self, states=None, state=None, page_size=None, limit=None, timeout=None):
        wanted = list(states or ([] if state is None else [state])) or ["PENDING", "RUNNING"]
        size = page_size or limit or self.config.page_size
        if size is None:
            env = os.environ.get("KORVALEN_PAGINATION_SIZE", "")
            size = int(env) if env.isdigit() and int(env) > 0 else 200
        out = []
        offset = 0
        while True:
            q = urllib.parse.urlencode([("state", s.upper()) for s in wanted] + [("limit", size), ("offset", offset)])
            page = self._request("GET", "/api/tasks?" + q, timeout=timeout) or []
            out.extend(Task(t) for t in page)
            if len(page) < size:
                return out
            offset += size

    def get_running_tasks(self, page_size=None, timeout=None):
        return self.list_tasks(states=["PENDING", "RUNNING"], page_size=page_size, timeout=timeout)

    class _Tasks:
        def __init__(self, client):
            self.client = client

        def list(self, **kw):
            return self.client.list_tasks(**kw)

    @property
    def tasks(self):
        return KorvalenClientSync._Tasks(self)


KorvalenClient = KorvalenClientSync

__all__ = ["Config", "KorvalenClientSync", "KorvalenClient", "Task", "KorvalenError", "KorvalenAPIError",
           "KorvalenGraphQLError", "KorvalenConnectionError"]
