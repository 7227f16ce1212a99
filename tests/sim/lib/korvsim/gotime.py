"""Durations and times read the way the real clients read them.

docker reads `logs --since/--until` with its GetTimestamp rules (a Go duration
back from now, an RFC 3339 time, a date, or seconds since the epoch);
kubectl reads `logs --since` as a Go duration and `--since-time` as RFC 3339
only. Errors carry the Go messages the clients print.
"""

import calendar
import datetime
import re
import time

_UNITS = {"ns": 1e-9, "us": 1e-6, "\u00b5s": 1e-6, "\u03bcs": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}
_PIECE = re.compile(r"([0-9]*(?:\.[0-9]*)?)([^0-9.]*)")
RFC3339_LAYOUT = "2006-01-02T15:04:05Z07:00"


def parse_duration(text):
    """Seconds of a Go duration ("1h30m", "-5m", "1.5s"); ValueError with Go's text."""
    orig = text
    sign = 1.0
    if text[:1] in ("+", "-"):
        sign = -1.0 if text[0] == "-" else 1.0
        text = text[1:]
    if text == "0":
        return 0.0
    if not text:
        raise ValueError('time: invalid duration "%s"' % orig)
    total = 0.0
    while text:
        m = _PIECE.match(text)
        number, rest = m.group(1), text[m.end(1):]
        if number in ("", "."):
            raise ValueError('time: invalid duration "%s"' % orig)
        um = re.match(r"[^0-9.]*", rest)
        unit = um.group(0)
        if not unit:
            raise ValueError('time: missing unit in duration "%s"' % orig)
        if unit not in _UNITS:
            raise ValueError('time: unknown unit "%s" in duration "%s"' % (unit, orig))
        total += float(number) * _UNITS[unit]
        text = rest[len(unit):]
    return sign * total


_RFC3339 = re.compile(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})")


def parse_rfc3339(text):
    """Seconds since the epoch of an RFC 3339 time as Go's time.Parse reads it."""
    m = _RFC3339.fullmatch(text)
    if not m:
        raise ValueError('parsing time "%s" as "%s": cannot parse "%s" as "%s"'
                         % (text, RFC3339_LAYOUT, text, RFC3339_LAYOUT))
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    try:
        base = calendar.timegm(datetime.datetime(y, mo, d, h, mi, s).timetuple())
    except ValueError:
        raise ValueError('parsing time "%s": day or month out of range' % text)
    fraction = float("0" + m.group(7)) if m.group(7) else 0.0
    zone = m.group(8)
    offset = 0
    if zone != "Z":
        offset = (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60) * (-1 if zone[0] == "-" else 1)
    return base + fraction - offset


def docker_timestamp(text, now=None):
    """What the docker client makes of a --since/--until value, as seconds
    since the epoch; ValueError with docker's message."""
    now = time.time() if now is None else now
    if text != "0":
        try:
            return now - parse_duration(text)
        except ValueError:
            pass
    zoned = any(c in text for c in "zZ+") or text.count("-") == 3
    try:
        if "T" in text:
            if zoned:
                return parse_rfc3339(text.replace("z", "Z"))
            return time.mktime(time.strptime(text.split(".")[0], "%Y-%m-%dT%H:%M:%S"))
        if zoned:
            return parse_rfc3339(text[:10] + "T00:00:00" + text[10:])
        return time.mktime(time.strptime(text, "%Y-%m-%d"))
    except ValueError:
        # Only what looks like a date or time is reported as one.
        if "-" in text:
            raise ValueError('parsing time "%s" as "%s": cannot parse "%s" as "%s"'
                             % (text, RFC3339_LAYOUT, text, RFC3339_LAYOUT))
    if re.fullmatch(r"\d+(\.\d{1,9})?", text):
        return float(text)
    raise ValueError('failed to parse value as time or duration: "%s"' % text)


def record_time(ts):
    """Seconds since the epoch of a log record's timestamp
    (2026-03-14T09:30:05.123456789Z), nanoseconds kept as far as a float can."""
    text = ts.decode() if isinstance(ts, bytes) else ts
    return parse_rfc3339(text)
