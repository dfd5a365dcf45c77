#!/usr/bin/python3
"""The write functions on a paced line: vexolan-host writing nine coils and
one holding register to vexolan-plcsim paced like a 19200 baud line
(--pace 19200). A benchmark, never a test.

  write_functions_bench.py --build BUILD_DIR [--runs N]

Each run writes "1 1.0 1,0,1,1,0,0,1,1,1" (nine coils) and "4 0 4711" (one
word), nothing else, and ends when both are done. From --trace: the request
frames sent and the time from the first request out to the last answer in,
per run. Three settings, each N runs:

  single   the driver's own functions (5 per coil, 6 for the word) against a
           device that has them: the baseline;
  refused  the same against a device without 5 and 6 (--refuse-functions):
           what an integrator met before;
  multiple --registers-as-16 --coils-as-15 against the device without them.
"""

import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

WRITES = ["--write", "1 1.0 1,0,1,1,0,0,1,1,1", "--write", "4 0 4711"]
SETTINGS = {
    "single": ([], []),
    "refused": ([], ["--refuse-functions", "5,6"]),
    "multiple": (["--registers-as-16", "--coils-as-15"], ["--refuse-functions", "5,6"]),
}
STAMP = re.compile(r"^(\S+Z) ([<>=]) ?(.*)$")


def seconds(stamp):
    return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()


def one_run(build, host_args, plc_args, tmp, index):
    link = os.path.join(tmp, "plc%d" % index)
    plc = subprocess.Popen([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", link,
                            "--no-live", "--pace", "19200"] + plc_args,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        while plc.stdout.readline().strip() != "ready":
            if plc.poll() is not None:
                sys.exit("vexolan-plcsim did not start")
        run = subprocess.run([os.path.join(build, "tools/host/vexolan-host"), "--library",
                              os.path.join(build, "libvexolan.so"), "--device", link,
                              "--baud", "19200", "--retries", "0", "--refresh", "0", "--trace",
                              "--allow-giveups"] + host_args + WRITES,
                             capture_output=True, text=True, timeout=120)
    finally:
        plc.terminate()
        plc.wait()
    sent, first, last, accepted = 0, None, None, 0
    for line in run.stderr.splitlines():
        m = STAMP.match(line)
        if not m:
            continue
        t = seconds(m.group(1))
        if m.group(2) == ">":
            sent += 1
            first = t if first is None else first
        elif m.group(2) == "<":
            last = t
        elif m.group(3).startswith("accepted"):
            accepted += 1
    return sent, (last - first) * 1000 if first is not None and last is not None else 0, accepted


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    rows = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, (host_args, plc_args) in SETTINGS.items():
            runs = [one_run(args.build, host_args, plc_args, tmp, i) for i in range(args.runs)]
            ms = [r[1] for r in runs]
            rows[name] = (statistics.mean(r[0] for r in runs), statistics.mean(r[2] for r in runs),
                          statistics.mean(ms), percentile(ms, 0.9), percentile(ms, 0.99))
    base = rows["single"][2]
    print("| setting | requests | accepted answers | mean ms | p90 ms | p99 ms | mean / single |")
    print("|---|---|---|---|---|---|---|")
    for name, (sent, accepted, mean, p90, p99) in rows.items():
        print("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |"
              % (name, sent, accepted, mean, p90, p99, mean / base if base else 0))


if __name__ == "__main__":
    main()
