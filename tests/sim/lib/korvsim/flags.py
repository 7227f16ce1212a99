"""A small re-implementation of spf13/pflag parsing as the docker CLI uses it.

Supports --long, --long=value, --long value, -s value, -svalue, -abc (bool shorthands),
bool flags with =true/=false, repeatable flags, "--" and non-interspersed commands
(flags end at the first positional argument).
"""


class FlagError(Exception):
    pass


class Flag:
    def __init__(self, name, short=None, kind="bool", default=None):
        self.name = name
        self.short = short
        self.kind = kind  # bool | string | int | list
        self.default = default if default is not None else ([] if kind == "list" else (False if kind == "bool" else None))


def _parse_bool(text, flag):
    low = text.lower()
    if low in ("1", "t", "true"):
        return True
    if low in ("0", "f", "false"):
        return False
    raise FlagError('invalid argument "%s" for "%s" flag: strconv.ParseBool: parsing "%s": invalid syntax'
                    % (text, _flag_label(flag), text))


def _flag_label(flag):
    if flag.short:
        return "-%s, --%s" % (flag.short, flag.name)
    return "--%s" % flag.name


def _set(values, flag, raw):
    if flag.kind == "bool":
        values[flag.name] = raw if isinstance(raw, bool) else _parse_bool(raw, flag)
    elif flag.kind == "int":
        try:
            values[flag.name] = int(raw)
        except ValueError:
            raise FlagError('invalid argument "%s" for "%s" flag: strconv.ParseInt: parsing "%s": invalid syntax'
                            % (raw, _flag_label(flag), raw))
    elif flag.kind == "list":
        values.setdefault(flag.name, []).append(raw)
    else:
        values[flag.name] = raw


def parse(args, flags, interspersed=True):
    """Return (values, positionals). values holds every flag (defaults filled in) and
    "_set", the names given explicitly."""
    by_long = {f.name: f for f in flags}
    by_short = {f.short: f for f in flags if f.short}
    values = {f.name: (list(f.default) if f.kind == "list" else f.default) for f in flags}
    for f in flags:
        if f.kind == "list":
            values[f.name] = []
    given = set()
    pos = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            pos.extend(args[i + 1:])
            break
        if a.startswith("--") and len(a) > 2:
            name, eq, val = a[2:].partition("=")
            f = by_long.get(name)
            if f is None:
                raise FlagError("unknown flag: --%s" % name)
            if f.kind == "bool":
                _set(values, f, val if eq else True)
            elif eq:
                _set(values, f, val)
            else:
                if i + 1 >= len(args):
                    raise FlagError("flag needs an argument: --%s" % name)
                i += 1
                _set(values, f, args[i])
            given.add(f.name)
        elif a.startswith("-") and len(a) > 1:
            j = 1
            while j < len(a):
                c = a[j]
                f = by_short.get(c)
                if f is None:
                    raise FlagError("unknown shorthand flag: '%s' in %s" % (c, a))
                given.add(f.name)
                if f.kind == "bool":
                    if j + 1 < len(a) and a[j + 1] == "=":
                        _set(values, f, a[j + 2:])
                        break
                    _set(values, f, True)
                    j += 1
                    continue
                rest = a[j + 1:]
                if rest.startswith("="):
                    rest = rest[1:]
                if rest:
                    _set(values, f, rest)
                else:
                    if i + 1 >= len(args):
                        raise FlagError("flag needs an argument: '%s' in -%s" % (c, c))
                    i += 1
                    _set(values, f, args[i])
                break
        else:
            if not interspersed:
                pos.extend(args[i:])
                break
            pos.append(a)
        i += 1
    values["_set"] = given
    return values, pos
