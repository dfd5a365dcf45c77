#!/usr/bin/python3
"""A full line at power-up: vexolan-host against vexolan-plcsim serving 247
stations paced like a 115200 baud line (--pace 115200), two blocks each,
time-out 200 ms, 2 retries, 25 of the stations switched off (not served). A
benchmark, never a test.

  full_line_bench.py --build BUILD_DIR [--seconds S]

For the policy on and off, with only the 222 live stations in the variable
file and with all 247:

- the time until every live station's values are shown: from the first
  frame on the line to the first accepted answer of the last live block;
  with the dead stations also with --late-guard 0, where a probe costs its
  time-out alone;
- the pass in the steady state: the time between two accepted answers of
  station 1's first block, mean and 90th percentile (and the median beside
  them), from the moment every live value was shown on; with the dead
  stations from halfway through a long run (--steady-seconds), when their
  rests have grown to the cap (1, 2, 4 ... passes: some 240 s here).

Read from --trace, as bench/poll_policy_bench.py reads it.
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from poll_policy_bench import POLICY_OFF, Run, spread, verdict  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATIONS = range(1, 248)
DEAD = [s for s in STATIONS if s % 10 == 5]  # 25 stations: 5, 15 ... 245
LIVE = [s for s in STATIONS if s not in DEAD]
TIMEOUT_S = 0.2
BAUD = 115200


def vars_of(stations):
    return "".join("s%da 4 0 4 %d\ns%db 3 0 4 %d\n" % (s, s, s, s) for s in stations)


class Line:
    """One run on the full line and what it shows."""

    def __init__(self, build, work, name, stations, host_args, seconds, steady_from_s=0):
        self.run = Run(build, work, name, ["--stations", ",".join(map(str, LIVE)), "--no-live"],
                       vars_of(stations), ["--multi-station", "--refresh", "0"] + host_args,
                       seconds, baud=BAUD)
        accepted = self.run.accepted
        start = self.run.first_frame
        firsts = {}
        for t, station, head in accepted:
            firsts.setdefault(head, t)
        live_blocks = 2 * len(LIVE)
        self.shown_s = (max(firsts.values()) - start if len(firsts) >= live_blocks
                        else float("inf"))
        shown_at = max(start + self.shown_s, self.run.started + steady_from_s)
        reference = [t for t, station, head in accepted
                     if station == 1 and head.split()[1] == "03"]
        self.passes = [(b - a) * 1000 for a, b in zip(reference, reference[1:]) if a >= shown_at]

    def pass_stats(self):
        mean, p90, _, median = spread(self.passes)
        return mean, p90, median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=60,
                        help="length of each short run (default 60; the run with the dead "
                             "stations and the policy off takes at least 150, its first pass "
                             "is long)")
    parser.add_argument("--steady-seconds", type=float, default=480,
                        help="length of the run with the dead stations and the policy on, "
                             "its second half the steady state (default 480)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    s = args.seconds
    steady = args.steady_seconds
    off = POLICY_OFF
    with tempfile.TemporaryDirectory() as work:
        print("full line bench: 247 stations paced at %d baud, %d of them off, each run %.0f s"
              % (BAUD, len(DEAD), s), flush=True)
        live_on = Line(build, work, "live-on", LIVE, [], s)
        dead_on = Line(build, work, "dead-on", STATIONS, [], steady, steady / 2)
        dead_no_guard = Line(build, work, "dead-no-guard", STATIONS, ["--late-guard", "0"], s)
        live_off = Line(build, work, "live-off", LIVE, off, s)
        dead_off = Line(build, work, "dead-off", STATIONS, off, max(s, 150))

    print()
    print("9. Time to every live value and the steady pass (ms), 222 live stations of 247")
    print("%-46s %10s %10s %10s %10s %9s" % ("run", "shown s", "mean pass", "p90 pass",
                                              "median", "passes"))
    for label, line in (("live stations only, policy on", live_on),
                        ("all 247, 25 off, policy on", dead_on),
                        ("all 247, 25 off, policy on, --late-guard 0", dead_no_guard),
                        ("live stations only, policy off", live_off),
                        ("all 247, 25 off, policy off", dead_off)):
        mean, p90, median = line.pass_stats()
        print("%-46s %10.2f %10.1f %10.1f %10.1f %9d" % (label, line.shown_s, mean, p90, median,
                                                          len(line.passes)))
    base_mean, base_p90, _ = live_on.pass_stats()
    bound = base_mean / 1000 + len(DEAD) * TIMEOUT_S
    shown = dead_on.shown_s / bound
    print("goal: every live value shown within 1.1x (live-only pass + %d x the time-out = "
          "%.2f s): %s (%.2f s, %.2fx; with --late-guard 0 %.2f s, %.2fx)"
          % (len(DEAD), bound, verdict(shown <= 1.1), dead_on.shown_s, shown,
             dead_no_guard.shown_s, dead_no_guard.shown_s / bound))
    mean, p90, _ = dead_on.pass_stats()
    print("goal: steady mean pass with the 25 off at most 1.12x the live-only pass: %s (%.2fx; "
          "90th percentile %.2fx)" % (verdict(mean / base_mean <= 1.12), mean / base_mean,
                                      p90 / base_p90))
    print("rest cap the tool set with the 25 off: %s passes"
          % ", ".join(sorted({str(x["probeEveryPasses"])
                              for x in dead_on.run.summary["stationShares"]
                              if x.get("probeEveryPasses")})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
