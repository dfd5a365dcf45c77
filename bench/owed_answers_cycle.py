#!/usr/bin/python3
"""The polling cycle under faults against what the faults must cost, and how
soon it comes back once they stop: vexolan-host against vexolan-plcsim paced
like a 19200 baud line, one station, four one-word blocks, time-out 100 ms.
A benchmark, never a test.

  owed_answers_cycle.py --build BUILD_DIR [--seconds S] [--no-rest]

1. Fault-free: the pass (the time from one sending of the first block to its
   next sending after the other blocks), mean, 90th and 99th percentile.
2. About 10 % faults (lost, corrupt, cut and refused answers, and answers
   1500 ms late from a station that ignores requests meanwhile): the pass,
   and what the faults must cost: the fault-free pass plus, for each failed
   attempt in a pass, its time-out (the station's as learned at the end).
3. The same faults switched off after S/2 seconds (SIGUSR2): the second
   after it from which the mean pass of every second is within 1.1 times
   the fault-free mean.
"""

import argparse
import datetime
import json
import os
import signal
import statistics
import subprocess
import tempfile
import time

TIMEOUT_MS = 100
FAULTS = ["--drop", "0.03", "--corrupt", "0.02", "--truncate", "0.02", "--exception", "0.02",
          "--exception-code", "4", "--late", "0.01:1500:ignore"]
VARS = "a 4 0 1\nb 4 200 1\nc 4 400 1\nd 4 600 1\n"
FIRST = "> 01 03 9C 41 00 01"


def when(line):
    stamp = line.split(" ", 1)[0]
    return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()


def passes(trace):
    """(start, length) of each pass: from a sending of the first block after
    other frames to the next such sending."""
    starts, other = [], True
    for line in trace.splitlines():
        if " > " not in line and " < " not in line:
            continue
        if FIRST in line:
            if other:
                starts.append(when(line))
            other = False
        elif " > " in line and "> 01 08 " not in line:  # a sync is no other block
            other = True
    return [(a, b - a) for a, b in zip(starts, starts[1:])]


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p / 100))]


HOST_EXTRA = []


def run(build, work, name, faults, seconds, heal_after=None):
    link = os.path.join(work, name + ".pty")
    plc = subprocess.Popen([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", link,
                            "--pace", "19200", "--no-live", "--seed", "9"] + faults,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    plc.stdout.readline()
    vars_file = os.path.join(work, name + ".vars")
    with open(vars_file, "w") as f:
        f.write(VARS)
    host = subprocess.Popen([os.path.join(build, "tools/host/vexolan-host"), "--library",
                             os.path.join(build, "libvexolan.so"), "--device", link,
                             "--format", "jsonl", "--vars", vars_file, "--timeout",
                             str(TIMEOUT_MS), "--refresh", "0", "--duration", str(seconds),
                             "--allow-giveups", "--trace"] + HOST_EXTRA,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    healed = None
    if heal_after is not None:
        time.sleep(heal_after)
        plc.send_signal(signal.SIGUSR2)
        healed = time.time()
    out, err = host.communicate(timeout=seconds + 60)
    plc.send_signal(signal.SIGTERM)
    plc.wait(timeout=30)
    summary = [json.loads(l) for l in out.splitlines() if '"type":"summary"' in l][-1]
    return passes(err), summary, healed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--no-rest", action="store_true",
                    help="the station is not rested after a give-up (the idle passes of a rest "
                         "are no failed attempt's time-out)")
    a = ap.parse_args()
    if a.no_rest:
        HOST_EXTRA.append("--no-rest")
    build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory() as work:
        clean, s0, _ = run(build, work, "clean", [], 20)
        lengths0 = [l for _, l in clean[5:]]
        c0 = statistics.mean(lengths0)
        print("fault-free pass: mean %.1f ms, p90 %.1f, p99 %.1f (%d passes)" %
              (1000 * c0, 1000 * pct(lengths0, 90), 1000 * pct(lengths0, 99), len(lengths0)))

        faulty, s1, _ = run(build, work, "faults", FAULTS, a.seconds)
        lengths = [l for _, l in faulty[5:]]
        cf = statistics.mean(lengths)
        n = s1["cycles"]
        failed = s1["retries"] + s1["giveups"]
        timeout = s1["stations"][0]["timeoutMs"] / 1000.0
        must = c0 + failed / max(n, 1) * timeout
        must_base = c0 + failed / max(n, 1) * TIMEOUT_MS / 1000.0
        owed = s1.get("owedAnswers", {})
        print("under faults: pass mean %.1f ms, p90 %.1f, p99 %.1f (%d passes); failed attempts "
              "%.2f a pass; the faults must cost %.1f ms a pass at the learned time-out "
              "(%.0f ms), %.1f ms at --timeout: ratio %.2f (%.2f at --timeout); syncs %d, "
              "%.1f %% of the line's time" %
              (1000 * cf, 1000 * pct(lengths, 90), 1000 * pct(lengths, 99), len(lengths),
               failed / max(n, 1), 1000 * must, 1000 * timeout, 1000 * must_base, cf / must,
               cf / must_base, owed.get("syncs", 0), 100 * owed.get("syncShare", 0)))

        heal_s = a.seconds // 2
        mixed, _, healed = run(build, work, "heal", FAULTS, heal_s + 20, heal_after=heal_s)
        after = [(t, l) for t, l in mixed if t >= healed]
        # The mean of each second's passes from then on: one pass stretched
        # by a busy machine is no fault of the line's.
        seconds = {}
        for t, l in after:
            seconds.setdefault(int(t - healed), []).append(l)
        means = [(k, statistics.mean(v)) for k, v in sorted(seconds.items())]
        back = None
        for i, (k, _) in enumerate(means):
            if all(m <= 1.1 * c0 for _, m in means[i:]):
                back = k
                break
        print("faults off: every second's mean pass within 1.1 x the fault-free mean %s; "
              "the seconds' means: %s" %
              ("from second %d on" % back if back is not None else "not within the run",
               ", ".join("%.0f" % (1000 * m) for _, m in means)))


if __name__ == "__main__":
    main()
