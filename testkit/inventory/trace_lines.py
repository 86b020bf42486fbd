"""The step trace lines that qvtool's viewer writes: "PID<TAB>CATEGORY<TAB>TAG<TAB>MESSAGE", and with
--timestamps the UTC time it received the line in front ("2026-12-01T09:30:15.123Z<TAB>PID<TAB>...").
Both forms are read; the time is None for a line without one."""

import datetime
import re

_TIME = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z$")


class TraceLine:
    def __init__(self, time, pid, category, tag, message):
        self.time = time
        self.pid = pid
        self.category = category
        self.tag = tag
        self.message = message


def parse_time(text):
    """A timestamp of the viewer's form as an aware datetime, or None."""
    match = _TIME.match(text)
    if not match:
        return None
    year, month, day, hour, minute, second, millisecond = (int(part) for part in match.groups())
    return datetime.datetime(year, month, day, hour, minute, second, millisecond * 1000,
                             tzinfo=datetime.timezone.utc)


def parse(line):
    """One line (without its line end) as a TraceLine, or None when it is not a trace line."""
    fields = line.split("\t")
    time = parse_time(fields[0]) if fields else None
    if time is not None:
        fields = fields[1:]
    if len(fields) < 4:
        return None
    # The message is everything after the third tab: it may hold tabs of its own.
    return TraceLine(time, fields[0], fields[1], fields[2], "\t".join(fields[3:]))


def read(path):
    """The lines of a trace file: (raw line, TraceLine or None) for every line that is not empty."""
    result = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for raw in source:
            line = raw.rstrip("\r\n")
            if line:
                result.append((line, parse(line)))
    return result
