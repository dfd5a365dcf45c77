#!/usr/bin/python3
"""The station scan on a paced line: vexolan-host --scan-stations against
vexolan-plcsim paced like a 19200 baud line (--pace 19200), the tool's
defaults (time-out 200 ms). A benchmark, never a test.

  scan_bench.py --build BUILD_DIR [--mbpoll]

1. Stations 1 to 247 with 100 of them live, spread over the range: the
   scan's time against the wire's bound, from the same run: every frame's
   characters at the line's pace, the silent interval before each request,
   and a time-out for each request that heard nothing (all read from
   --trace). The bound is given with the identity requests of the stations
   found, as the scan sends them, and without them (the reads alone); then
   the same with --scan-no-identity against its own bound.
2. A station answering in 253 ms against the 200 ms time-out: what the
   scan makes of it.
3. A line that drops half the requests, 10 stations live: how many each
   --retries finds.
With --mbpoll, mbpoll (Debian's package) reads 40001 of the same 247
stations once, for comparison.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

BAUD = 19200
CHAR_US = 11 * 1e6 / BAUD  # 8 data bits, parity, a stop bit and the start bit
SILENCE_US = 3.5 * CHAR_US
TIMEOUT_MS = 200
LIVE = [1 + (i * 247) // 100 for i in range(100)]
IDENTITY_FUNCTIONS = ("2B", "11")


class Plc:
    def __init__(self, build, work, name, args):
        self.link = os.path.join(work, name + ".pty")
        self.proc = subprocess.Popen(
            [os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", self.link, "--pace",
             str(BAUD)] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit(name + ": vexolan-plcsim did not start: " + self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=30)


def scan(build, plc, first_last, extra=()):
    """Wall seconds, the scan records, the summary and the trace."""
    started = time.monotonic()
    run = subprocess.run(
        [os.path.join(build, "tools/host/vexolan-host"), "--library",
         os.path.join(build, "libvexolan.so.1"), "--device", plc.link, "--baud", str(BAUD),
         "--scan-stations", first_last, "--format", "jsonl", "--trace"] + list(extra),
        capture_output=True, text=True, timeout=600)
    seconds = time.monotonic() - started
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    records = {o["station"]: o for o in lines if o.get("type") == "scan"}
    summary = [o for o in lines if o.get("type") == "summary"][-1]
    return seconds, records, summary, run.stderr


def wire_bound_s(trace, identity=True):
    """The frames at the line's pace, a silent interval before each request,
    and a time-out for each request that heard nothing."""
    us = 0.0
    skipping = False
    for line in trace.splitlines():
        m = re.match(r"^\S+Z ([<>]) (.*)$", line)
        if not m:
            continue
        tokens = m.group(2).split()
        hexes = []
        for t in tokens:
            if not re.fullmatch(r"[0-9A-F]{2}", t):
                break
            hexes.append(t)
        if m.group(1) == ">":
            skipping = not identity and len(hexes) > 1 and hexes[1] in IDENTITY_FUNCTIONS
            if not skipping:
                us += SILENCE_US + len(hexes) * CHAR_US
        elif not skipping:
            us += len(hexes) * CHAR_US
            if m.group(2).startswith("nothing within"):
                us += TIMEOUT_MS * 1000
    return us / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--mbpoll", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="vexolan-scan-bench-")
    try:
        print("8a. Scan 1-247, 100 stations live, 19200 paced, defaults")
        plc = Plc(build, work, "hundred", ["--stations", ",".join(map(str, LIVE))])
        try:
            seconds, records, summary, trace = scan(build, plc, "1-247")
            with_identity = wire_bound_s(trace)
            reads_only = wire_bound_s(trace, identity=False)
            found = sum(1 for r in records.values() if r["answered"])
            named = sum(1 for r in records.values() if "vendor" in r)
            print("  found %d of 247 (%d with vendor and product), exit %d" %
                  (found, named, summary["exit"]))
            print("  scan %.2f s; wire's bound %.2f s with the identity requests -> %.3fx" %
                  (seconds, with_identity, seconds / with_identity))
            print("  the reads alone: bound %.2f s (identity adds %.2f s to the bound)" %
                  (reads_only, with_identity - reads_only))
            bare, records, _, trace = scan(build, plc, "1-247", ["--scan-no-identity"])
            print("  --scan-no-identity: found %d, scan %.2f s; wire's bound %.2f s -> %.3fx" %
                  (sum(1 for r in records.values() if r["answered"]), bare, wire_bound_s(trace),
                   bare / wire_bound_s(trace)))
            if args.mbpoll:
                mbpoll = shutil.which("mbpoll")
                if mbpoll is None:
                    print("  mbpoll: not installed")
                else:
                    started = time.monotonic()
                    subprocess.run([mbpoll, "-m", "rtu", "-b", str(BAUD), "-P", "even", "-a",
                                    "1:247", "-t", "4", "-r", "1", "-c", "1", "-1", "-o",
                                    str(TIMEOUT_MS / 1000), plc.link],
                                   capture_output=True, text=True, timeout=600)
                    mb = time.monotonic() - started
                    print("  mbpoll (reads alone): %.2f s; the scan %.3fx of it, "
                          "--scan-no-identity %.3fx" % (mb, seconds / mb, bare / mb))
        finally:
            plc.stop()

        print("8b. A station answering in 253 ms, time-out 200 ms")
        plc = Plc(build, work, "late", ["--stations", "1", "--late", "1:253"])
        try:
            _, records, summary, _ = scan(build, plc, "1-3")
            for station in sorted(records):
                r = records[station]
                print("  station %d: %s%s, asked %d times" %
                      (station, r["outcome"], " in %.0f ms" % r["ms"] if "ms" in r else "",
                       r["attempts"]))
            print("  %d of 3 answered" % summary["answered"])
        finally:
            plc.stop()

        print("8c. Half the requests dropped, stations 1-10 live")
        plc = Plc(build, work, "drops", ["--stations", ",".join(map(str, range(1, 11))),
                                         "--drop", "0.5", "--seed", "28"])
        try:
            for retries in ([], ["--retries", "0"], ["--retries", "5"]):
                _, records, summary, _ = scan(build, plc, "1-10", retries)
                print("  %-12s %d of 10 found" %
                      (" ".join(retries) or "(defaults)", summary["answered"]))
        finally:
            plc.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
