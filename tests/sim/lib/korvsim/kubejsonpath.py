"""kubectl's JSONPath templates (k8s.io/client-go/util/jsonpath), as `-o jsonpath=`
prints them: text outside braces is copied, each {...} action is evaluated against
the object, results are joined by single spaces, strings print bare and other values
as JSON. Missing keys print nothing (kubectl passes --allow-missing-template-keys).

Supported actions: field paths (.a.b, .a\\.b with escaped dots, ['a'], [n], [*],
[n:m], ..name is not), `range PATH` ... `end`, string literals ("\\n", "\\t", ";")
and `@` for the current object.
"""

import json


class JSONPathError(Exception):
    pass


def _split_actions(template):
    """[("text", str) | ("action", str)]"""
    parts = []
    i = 0
    text = []
    while i < len(template):
        c = template[i]
        if c == "{":
            if text:
                parts.append(("text", "".join(text)))
                text = []
            j = i + 1
            in_quote = False
            while j < len(template):
                if template[j] == "\\" and in_quote:
                    j += 2
                    continue
                if template[j] == '"':
                    in_quote = not in_quote
                elif template[j] == "}" and not in_quote:
                    break
                j += 1
            if j >= len(template):
                raise JSONPathError("unclosed action")
            parts.append(("action", template[i + 1:j]))
            i = j + 1
            continue
        text.append(c)
        i += 1
    if text:
        parts.append(("text", "".join(text)))
    return parts


def _parse_path(expr):
    """'.items[*].metadata.labels.a\\.b/c' -> steps: ("key", k) | ("index", i) | ("all",) | ("slice", a, b)."""
    steps = []
    i = 0
    expr = expr.strip()
    if expr.startswith("@"):
        i = 1
    while i < len(expr):
        c = expr[i]
        if c == ".":
            i += 1
            key = []
            while i < len(expr) and expr[i] not in ".[":
                if expr[i] == "\\" and i + 1 < len(expr):
                    key.append(expr[i + 1])
                    i += 2
                    continue
                key.append(expr[i])
                i += 1
            if key:
                steps.append(("key", "".join(key)))
        elif c == "[":
            j = expr.find("]", i)
            if j < 0:
                raise JSONPathError("unterminated array")
            inner = expr[i + 1:j].strip()
            i = j + 1
            if inner == "*":
                steps.append(("all",))
            elif inner.startswith("'") and inner.endswith("'") and len(inner) >= 2:
                steps.append(("key", inner[1:-1]))
            elif ":" in inner:
                a, _, b = inner.partition(":")
                steps.append(("slice", int(a) if a.strip() else None, int(b) if b.strip() else None))
            else:
                try:
                    steps.append(("index", int(inner)))
                except ValueError:
                    raise JSONPathError("unrecognized identifier %s" % inner)
        else:
            raise JSONPathError("unrecognized character in action: %r" % c)
    return steps


def _walk(values, steps):
    for step in steps:
        nxt = []
        for v in values:
            if step[0] == "key":
                if isinstance(v, dict) and step[1] in v:
                    nxt.append(v[step[1]])
            elif step[0] == "index":
                if isinstance(v, list) and -len(v) <= step[1] < len(v):
                    nxt.append(v[step[1]])
            elif step[0] == "all":
                if isinstance(v, list):
                    nxt.extend(v)
                elif isinstance(v, dict):
                    nxt.extend(v[k] for k in sorted(v))
            elif step[0] == "slice":
                if isinstance(v, list):
                    nxt.extend(v[step[1]:step[2]])
        values = nxt
    return values


def _literal(action):
    try:
        value = json.loads(action)
    except ValueError:
        raise JSONPathError("invalid string literal %s" % action)
    if not isinstance(value, str):
        raise JSONPathError("invalid string literal %s" % action)
    return value


def _text(v):
    if isinstance(v, str):
        return v
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return ""
    return json.dumps(v, separators=(",", ":"))


def _parse(template):
    """A tree: list of nodes ("text", s) | ("lit", s) | ("path", steps) | ("range", steps, body)."""
    parts = _split_actions(template)
    stack = [[]]
    ranges = []
    for kind, value in parts:
        if kind == "text":
            stack[-1].append(("text", value))
            continue
        action = value.strip()
        if action.startswith('"'):
            stack[-1].append(("lit", _literal(action)))
        elif action.startswith("range ") or action.startswith("range\t"):
            body = []
            node = ("range", _parse_path(action[6:]), body)
            stack[-1].append(node)
            stack.append(body)
            ranges.append(node)
        elif action == "end":
            if len(stack) == 1:
                raise JSONPathError("not in range, nothing to end")
            stack.pop()
            ranges.pop()
        elif action.startswith(".") or action.startswith("@") or action.startswith("["):
            stack[-1].append(("path", _parse_path(action)))
        elif action == "":
            continue
        else:
            raise JSONPathError("unrecognized identifier %s" % action.split()[0])
    if len(stack) != 1:
        raise JSONPathError("range without end")
    return stack[0]


def _execute(nodes, current, out):
    for node in nodes:
        if node[0] == "text":
            out.append(node[1])
        elif node[0] == "lit":
            out.append(node[1])
        elif node[0] == "path":
            out.append(" ".join(_text(v) for v in _walk([current], node[1])))
        else:
            for item in _walk([current], node[1]):
                _execute(node[2], item, out)


def render(template, obj):
    """The template's text for obj; raises JSONPathError for a malformed template."""
    nodes = _parse(template)
    out = []
    _execute(nodes, obj, out)
    return "".join(out)


def check(template):
    _parse(template)
