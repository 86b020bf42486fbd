#!/usr/bin/env python3
"""The figures of scripts/bench-removal, from what one sandbox removal left behind.

    figures.py run SANDBOX_DIR            one removal as a JSON line: its time, each step's time, its waits
    figures.py summary LABEL JSON_FILE    the figures of the runs in the file (one JSON line each)

A removal's time runs from the uninstaller's process being made to its end, as the removal tool reports
them (remove.log); Wine's own start (the wine command, the server) is not in it. Each step runs from its
trace line (the viewer's timestamps) to the next one; the last to the uninstaller's end, and the start-up
from the process being made to the first line. The waits are the uninstaller's own calls that wait: the
pauses (Sleep, SleepEx) and the waits for handles (WaitFor..., MsgWaitFor..., SignalObjectAndWait), timed
from Wine's relay trace of those calls in the uninstaller's process (remove.log; the process is the one that
wrote the step lines); the time any of them was under way counts once. work = the removal's time less the
waits.
"""

import json
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit", "inventory"))
import trace_lines  # noqa: E402

PAUSES = {"Sleep", "SleepEx"}
HANDLE_WAITS = {"WaitForSingleObject", "WaitForSingleObjectEx", "WaitForMultipleObjects",
                "WaitForMultipleObjectsEx", "MsgWaitForMultipleObjects", "MsgWaitForMultipleObjectsEx",
                "SignalObjectAndWait"}
# The functions the bench asks Wine to relay (HKCU\Software\Wine\Debug, RelayInclude).
RELAYED = sorted(PAUSES | HANDLE_WAITS)

_RAN = re.compile(r"RmQelvo_x64: the uninstaller ran from (\S+) to (\S+) \((\d+) ms\), exit status (\d+)")
# "0123.456:0124:0128:Call KERNEL32.Sleep(000003e8) ret=14000abcd" and the matching "Ret" line: the time,
# the process and thread ids (hexadecimal), the function.
_RELAY = re.compile(r"^(\d+\.\d+):([0-9a-fA-F]+):([0-9a-fA-F]+):(Call|Ret)\s+[\w.-]+\.(\w+)\(")


def removal_times(log_path):
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = _RAN.search(line)
            if match:
                return (trace_lines.parse_time(match.group(1)), trace_lines.parse_time(match.group(2)),
                        int(match.group(3)) / 1000.0, int(match.group(4)))
    raise ValueError(f"{log_path}: the removal tool did not report the uninstaller's times")


def union_length(intervals):
    total = 0.0
    end = None
    for start, stop in sorted(intervals):
        if end is None or start > end:
            total += stop - start
            end = stop
        elif stop > end:
            total += stop - end
            end = stop
    return total


def waits(log_path, process_id):
    """Seconds the process spent in pauses and in handle waits (each moment counted once, also across its
    threads), and the number of calls. Other processes (the removal tool waiting for the uninstaller, the
    programs it starts) are not counted."""
    open_calls = {}
    intervals = {"pauses": [], "handle_waits": []}
    calls = 0
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = _RELAY.match(line)
            if not match:
                continue
            time, pid, tid, kind, function = match.groups()
            if int(pid, 16) != process_id or (function not in PAUSES and function not in HANDLE_WAITS):
                continue
            if kind == "Call":
                open_calls[tid] = (float(time), function)
                calls += 1
            elif tid in open_calls:
                started, called = open_calls.pop(tid)
                group = "pauses" if called in PAUSES else "handle_waits"
                intervals[group].append((started, float(time)))
    every = intervals["pauses"] + intervals["handle_waits"]
    return {"waits_s": union_length(every), "pauses_s": union_length(intervals["pauses"]),
            "handle_waits_s": union_length(intervals["handle_waits"]), "wait_calls": calls}


def steps(lines, started, ended):
    result = []
    if lines:
        result.append(("(start-up, before the first step line)", (lines[0].time - started).total_seconds()))
    for index, line in enumerate(lines):
        following = lines[index + 1].time if index + 1 < len(lines) else ended
        result.append((line.message, max((following - line.time).total_seconds(), 0.0)))
    return result


def run(sandbox):
    started, ended, removal_s, status = removal_times(os.path.join(sandbox, "remove.log"))
    lines = [parsed for _, parsed in trace_lines.read(os.path.join(sandbox, "trace-times.txt"))
             if parsed is not None and parsed.time]
    if not lines:
        raise ValueError(f"{sandbox}: no timestamped step lines in trace-times.txt")
    process_ids = {line.pid for line in lines}
    if len(process_ids) != 1:
        raise ValueError(f"{sandbox}: step lines from {len(process_ids)} processes, expected the uninstaller alone")
    figures = {"removal_s": removal_s, "exit_status": status, "steps": steps(lines, started, ended)}
    figures.update(waits(os.path.join(sandbox, "remove.log"), int(process_ids.pop())))
    figures["work_s"] = max(removal_s - figures["waits_s"], 0.0)
    print(json.dumps(figures))
    return 0


def summary(label, path):
    runs = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.strip():
                runs.append(json.loads(line))
    if not runs:
        print(f"{label}: no runs")
        return 1

    def median(key):
        return statistics.median(run[key] for run in runs)

    print(f"{label}: {len(runs)} run(s)")
    print(f"removal_s={median('removal_s'):.3f} (median; runs: "
          + ", ".join(f"{run['removal_s']:.3f}" for run in runs) + ")")
    print(f"waits_s={median('waits_s'):.3f} (pauses {median('pauses_s'):.3f}, waits for handles "
          f"{median('handle_waits_s'):.3f}) work_s={median('work_s'):.3f}")
    # Each step's median over the runs, by its position in the sequence (the lines are the same in every
    # run of one kind).
    by_step = {}
    for run in runs:
        for index, (message, seconds) in enumerate(run["steps"]):
            by_step.setdefault((index, message), []).append(seconds)
    ranked = sorted(((statistics.median(times), message) for (index, message), times in by_step.items()),
                    reverse=True)
    print("slowest steps (median):")
    for seconds, message in ranked[:5]:
        print(f"  {seconds:7.3f} s  {message}")
    statuses = sorted({run["exit_status"] for run in runs})
    if statuses != [0]:
        print(f"exit status of the uninstaller: {statuses}")
    return 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "run":
        return run(arguments[1])
    if len(arguments) == 3 and arguments[0] == "summary":
        return summary(arguments[1], arguments[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError) as error:
        sys.stderr.write(f"figures.py: {error}\n")
        sys.exit(1)
