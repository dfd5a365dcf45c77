#!/usr/bin/python3
"""The poll policy on a paced line: vexolan-host against vexolan-plcsim paced
like a 19200 baud line (--pace 19200), time-out 200 ms, 2 retries. A
benchmark, never a test.

  poll_policy_bench.py --build BUILD_DIR [--seconds S]

1. What the live stations feel with one of four stations dead (two blocks
   each), the policy off and on, against all stations alive: their request
   rate (accepted transactions a second) and their blocks' refresh interval,
   mean, 90th and 99th percentile beside the median.
2. How long a station that comes back takes to be polled and good again.
3. A map with holes across merged blocks, the policy off and on, against a
   plan made by hand that avoids the holes: the pass, the variables outside
   the holes, and the writes dropped for a bad read address.
4. One live and one dead station, one block each, on the paced line and over
   Modbus TCP (a unit the simulated PLC does not serve), against the live
   one alone: the live station's request rate and refresh.

The refresh of a block is the time from one accepted answer for it to the
next, read from --trace; the first seconds of each run, where the host meets
a silent station or a hole for the first time, are left out. The live
station's rate counts its accepted transactions over the same span.
"""

import argparse
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WARM_UP_S = 3.0
# What a runtime without the poll policy does.
POLICY_OFF = ["--no-rest", "--no-hole-learning"]
# The steady state: a silent station's rest has grown to the cap (1, 2, 4
# ... passes: on the paced line about 7 s with four stations, over Modbus
# TCP about 8 s with a cap of some 25 000 short passes).
STEADY_S = 12.0

FOUR_STATIONS = "".join("%s1 4 0 4 %d\n%s2 3 0 4 %d\n" % (n, s, n, s)
                        for n, s in (("a", 1), ("b", 2), ("c", 3), ("d", 4)))
THREE_STATIONS = "".join(line + "\n" for line in FOUR_STATIONS.splitlines() if line[0] != "d")

# Holding registers 40011..40020 and input registers 30009..30014 are not in
# the PLC; g1 and y lie in them, and the driver merges each across its hole.
HOLES = ["--holes", "hr:40011-40020,ir:30009-30014"]
HOLE_VARS = "lo 4 0 4\ng1 4 24 2\nhi 4 44 4\nx 3 0 4\ny 3 20 2\nz 3 40 4\n"
HOLE_NAMES = {"g1", "y"}
# What an engineer who knows the map writes: no variable in a hole, and
# blocks small enough that none reaches across one.
HAND_VARS = "lo 4 0 4\nhi 4 44 4\nx 3 0 4\nz 3 40 4\n"
HAND_BLOCK_SIZE = "16"
WRITES = 40  # queued at start: five go out between cyclic blocks
# A share small enough that a probe falls in fewer than one pass in a
# hundred on the four-station line: the 99th percentile then misses it.
LOW_SHARE = 2
ONE_LIVE = "a 4 0 4 1\n"
ONE_LIVE_ONE_DEAD = ONE_LIVE + "b 4 0 4 2\n"


def wall(stamp):
    return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def spread(gaps):
    """(mean, 90th percentile, 99th percentile, median) of intervals in ms."""
    if len(gaps) < 2:
        nan = float("nan")
        return nan, nan, nan, nan
    q = statistics.quantiles(gaps, n=100, method="inclusive")
    return statistics.mean(gaps), q[89], q[98], statistics.median(gaps)


class Run:
    """One vexolan-host run against one vexolan-plcsim, both kept as they ran.
    With `modbus_tcp` the simulated PLC serves Modbus TCP on a free port,
    unpaced, and the host reaches it with --modbus-tcp."""

    def __init__(self, build, work, name, sim_args, vars_text, host_args, seconds,
                 during=None, modbus_tcp=False, baud=19200):
        self.name = name
        self.seconds = seconds
        link = os.path.join(work, name + ".pty")
        self.dump_file = os.path.join(work, name + ".dump")
        vars_file = os.path.join(work, name + ".vars")
        with open(vars_file, "w") as f:
            f.write(vars_text)
        where = (["--listen-modbus-tcp", "127.0.0.1:0"] if modbus_tcp
                 else ["--pty", link, "--pace", str(baud), "--baud", str(baud)])
        sim = subprocess.Popen(
            [os.path.join(build, "tools/plcsim/vexolan-plcsim")] + where +
            ["--dump", self.dump_file] + sim_args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = sim.stdout.readline().strip()
            line_args = ["--device", link, "--baud", str(baud)]
            if modbus_tcp:
                m = re.match(r"listening on tcp (\S+)", first)
                if not m:
                    raise SystemExit(name + ": vexolan-plcsim did not listen: " + first)
                line_args = ["--modbus-tcp", m.group(1), "--silence", "0"]
                first = sim.stdout.readline().strip()
            if first != "ready":
                raise SystemExit(name + ": vexolan-plcsim did not start: " + sim.stderr.read())
            # Files, not pipes: nothing may hold the host back while it runs.
            out_path = os.path.join(work, name + ".out")
            err_path = os.path.join(work, name + ".err")
            with open(out_path, "w") as out_file, open(err_path, "w") as err_file:
                host = subprocess.Popen(
                    [os.path.join(build, "tools/host/vexolan-host"),
                     "--library", os.path.join(build, "libvexolan.so.1")] + line_args +
                    ["--vars", vars_file, "--timeout", "200", "--retries", "2",
                     "--format", "jsonl", "--refresh", "50", "--trace", "--allow-giveups",
                     "--duration", str(seconds)] + host_args,
                    stdout=out_file, stderr=err_file)
                self.started = time.time()
                self.marks = during(sim) if during else []
                host.wait(timeout=seconds + 60)
            with open(out_path) as f:
                out = f.read()
            with open(err_path) as f:
                err = f.read()
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.communicate(timeout=30)
        if host.returncode != 0:
            raise SystemExit("%s: vexolan-host exit %d:\n%s" % (name, host.returncode, err[-3000:]))
        self.lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        self.summary = [o for o in self.lines if o.get("type") == "summary"][-1]
        self.accepted, self.first_frame = self._accepted(err)

    @staticmethod
    def _accepted(trace):
        """(time, station, request head) of every accepted transaction, and
        the time of the first frame."""
        accepted = []
        head = None
        first = None
        for line in trace.splitlines():
            m = re.match(r"^(\S+Z) ([<>=]) (.*)$", line)
            if not m:
                continue
            if m.group(2) == ">":
                head = m.group(3).split()[:6]
                if first is None:
                    first = wall(m.group(1))
            elif m.group(2) == "=" and head and m.group(3).startswith("accepted"):
                accepted.append((wall(m.group(1)), int(head[0], 16), " ".join(head)))
        return accepted, first

    def gaps_ms(self, live=lambda station: True, from_s=WARM_UP_S):
        """Every time between two accepted answers of the same block, from
        `from_s` into the run."""
        last = {}
        gaps = []
        for t, station, head in self.accepted:
            if not live(station):
                continue
            if head in last and last[head] >= self.started + from_s:
                gaps.append((t - last[head]) * 1000)
            last[head] = t
        return gaps

    def refresh_ms(self, live=lambda station: True):
        """Median time between two accepted answers of the same block."""
        gaps = self.gaps_ms(live)
        return statistics.median(gaps) if gaps else float("nan")

    def rate(self, station, from_s=STEADY_S):
        """Accepted transactions a second of `station` from `from_s` into
        the run."""
        start = self.started + from_s
        times = [t for t, s, _ in self.accepted if s == station and t >= start]
        end = max((t for t, _, _ in self.accepted), default=start)
        return len(times) / (end - start) if end > start else float("nan")

    def final(self):
        final = [o for o in self.lines if o.get("type") == "final"][-1]
        return {v["name"]: v["quality"] + (", " + v["reason"] if "reason" in v else "")
                for v in final["vars"]}

    def dump(self):
        cells = {}
        with open(self.dump_file) as f:
            for line in f:
                station, table, address, value = line.split()
                cells[(int(station), table, int(address))] = int(value)
        return cells


def comeback(build, work, muted_s):
    """Station 4 silent for `muted_s`, then back: seconds until both its
    blocks have been answered again."""
    def during(sim):
        time.sleep(muted_s)
        sim.send_signal(signal.SIGWINCH)
        sim.stdout.readline()  # "unmuted"
        return [time.time()]

    run = Run(build, work, "back%d" % muted_s, ["--stations", "1,2,3,4", "--mute", "4"],
              FOUR_STATIONS, ["--multi-station"], muted_s + 5, during)
    back = run.marks[0]
    firsts = {}
    for t, station, head in run.accepted:
        if station == 4 and t >= back:
            firsts.setdefault(head, t)
    final = run.final()
    good = all(final[n] == "good" for n in ("d1", "d2"))
    return (max(firsts.values()) - back if len(firsts) == 2 and good else float("inf")), run


def holes(build, work, name, sim_args, vars_text, host_args, seconds):
    writes = []
    for i in range(WRITES):
        writes += ["--write", "4 %d %d" % (100 + 2 * i, i + 1)]
    run = Run(build, work, name, sim_args, vars_text, host_args + writes, seconds)
    written = run.dump()
    run.writes_landed = sum(written.get((1, "hr", 40051 + i)) == i + 1 for i in range(WRITES))
    # Once every variable outside the holes is good, does any fall back?
    outside = {n.split()[0] for n in vars_text.splitlines()} - HOLE_NAMES
    quality = {}
    all_good_at = None
    run.lapses = 0
    for o in run.lines:
        if o.get("type") != "values":
            continue
        for v in o["vars"]:
            if v["name"] in outside:
                if all_good_at is not None and v["quality"] != "good":
                    run.lapses += 1
                quality[v["name"]] = v["quality"]
        if all_good_at is None and all(quality.get(n) == "good" for n in outside):
            all_good_at = wall(o["time"])
    run.learned_s = all_good_at - run.started if all_good_at else float("inf")
    return run


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=30,
                        help="length of each dead-station and holes run (default 30; the "
                             "rates and percentiles count from %.0f s on)" % STEADY_S)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    s = args.seconds
    off = POLICY_OFF
    with tempfile.TemporaryDirectory() as work:
        print("poll policy bench: each run %.0f s, the first %.0f s left out (%.0f s for the "
              "rates and percentiles, the steady state)" % (s, WARM_UP_S, STEADY_S), flush=True)
        alive3 = Run(build, work, "alive3", ["--stations", "1,2,3"], THREE_STATIONS,
                     ["--multi-station"], s)
        alive4 = Run(build, work, "alive4", ["--stations", "1,2,3,4"], FOUR_STATIONS,
                     ["--multi-station"], s)
        dead_off = Run(build, work, "dead-off", ["--stations", "1,2,3"], FOUR_STATIONS,
                       ["--multi-station"] + off, s)
        dead_on = Run(build, work, "dead-on", ["--stations", "1,2,3"], FOUR_STATIONS,
                      ["--multi-station"], s)
        dead_low = Run(build, work, "dead-low-share", ["--stations", "1,2,3"], FOUR_STATIONS,
                       ["--multi-station", "--probe-share", str(LOW_SHARE)], s)
        one_alone = Run(build, work, "one-alone", ["--stations", "1"], ONE_LIVE,
                        ["--multi-station"], s)
        one_dead = Run(build, work, "one-dead", ["--stations", "1"], ONE_LIVE_ONE_DEAD,
                       ["--multi-station"], s)
        tcp_alone = Run(build, work, "tcp-alone", ["--stations", "1"], ONE_LIVE,
                        ["--multi-station"], s, modbus_tcp=True)
        tcp_dead = Run(build, work, "tcp-dead", ["--stations", "1"], ONE_LIVE_ONE_DEAD,
                       ["--multi-station"], s, modbus_tcp=True)
        backs = [comeback(build, work, m) for m in (3, 6, 10)]
        hole_off = holes(build, work, "holes-off", HOLES, HOLE_VARS, off, s)
        hole_on = holes(build, work, "holes-on", HOLES, HOLE_VARS, [], s)
        hand = holes(build, work, "hand-plan", HOLES, HAND_VARS,
                     ["--block-size", HAND_BLOCK_SIZE], s)

    live = lambda station: station != 4  # noqa: E731
    base3 = alive3.refresh_ms()
    base4 = alive4.refresh_ms(live)
    print()
    print("7a. Live blocks' median refresh, one of four stations dead (two blocks each)")
    print("%-44s %12s %14s %14s" % ("run", "refresh ms", "vs 3 alive", "vs 4 alive"))
    for label, run in (("stations 1-3 alive, station 4 not polled", alive3),
                       ("all four stations alive", alive4),
                       ("station 4 dead, policy off", dead_off),
                       ("station 4 dead, policy on", dead_on)):
        r = run.refresh_ms(live)
        print("%-44s %12.1f %13.2fx %13.2fx" % (label, r, r / base3, r / base4))
    on_ratio = dead_on.refresh_ms(live) / base3
    print("goal: policy on at most 1.25x all alive: %s (%.2fx stations 1-3 alone, %.2fx all four)"
          % (verdict(on_ratio <= 1.25), on_ratio, dead_on.refresh_ms(live) / base4))
    print("predicted cycle: policy off %.1f ms, on %.1f ms; station 4's last share off %s"
          % (dead_off.summary["predictedCycleMs"], dead_on.summary["predictedCycleMs"],
             ", ".join("%.0f%%" % (100 * x["share"]) for x in dead_off.summary["stationShares"]
                       if x["station"] == 4)))

    print()
    print("7b. A station that comes back: from the moment it answers again to both its blocks")
    print("    answered and its variables good")
    for (secs, run), muted in zip(backs, (3, 6, 10)):
        print("    silent %2d s: good again after %.2f s" % (muted, secs))
    worst = max(secs for secs, _ in backs)
    print("goal: good again within 3 s: %s (worst %.2f s)" % (verdict(worst <= 3), worst))

    print()
    print("7c. A map with holes across merged blocks (%d writes queued at start)" % WRITES)
    print("%-36s %10s %8s %10s %10s %12s" % ("run", "pass ms", "vs hand", "dropped",
                                               "landed", "outside good"))
    base = hand.refresh_ms()
    for label, run in (("policy off", hole_off), ("policy on", hole_on),
                       ("hand-made plan", hand)):
        final = run.final()
        outside = [n for n in final if n not in HOLE_NAMES]
        good = sum(final[n] == "good" for n in outside)
        r = run.refresh_ms()
        print("%-36s %10.1f %7.2fx %10d %10d %8d of %d" % (
            label, r, r / base, run.summary["writes"]["dropped"], run.writes_landed, good,
            len(outside)))
    final = hole_on.final()
    print("policy on: holes %s; outside the holes all good %.2f s after start, %d lapses after"
          % ("; ".join("%s %s" % (n, final[n]) for n in sorted(HOLE_NAMES)), hole_on.learned_s,
             hole_on.lapses))
    ratio = hole_on.refresh_ms() / base
    outside_good = all(v == "good" for n, v in final.items() if n not in HOLE_NAMES)
    print("goal: every variable outside the holes good and staying so: %s"
          % verdict(outside_good and hole_on.lapses == 0))
    print("goal: 0 writes dropped for a bad read address: %s (%d dropped, %d of %d in the PLC)"
          % (verdict(hole_on.summary["writes"]["dropped"] == 0 and hole_on.writes_landed == WRITES),
             hole_on.summary["writes"]["dropped"], hole_on.writes_landed, WRITES))
    print("goal: pass at most 1.1x the hand-made plan's: %s (%.2fx)" % (verdict(ratio <= 1.1),
                                                                         ratio))
    print()
    print("7d. What station 1 feels: its request rate and its blocks' refresh, mean and "
          "percentiles")
    print("%-44s %8s %8s %8s %8s %8s %8s %8s" % ("run", "req/s", "vs 4", "mean ms", "p90 ms",
                                                   "p99 ms", "p99 vs 4", "median"))
    one = lambda station: station == 1  # noqa: E731
    base_rate = alive4.rate(1)
    base_p99 = spread(alive4.gaps_ms(one, STEADY_S))[2]
    for label, run in (("all four stations alive", alive4),
                       ("stations 1-3 alive, station 4 not polled", alive3),
                       ("station 4 dead, policy off", dead_off),
                       ("station 4 dead, policy on", dead_on),
                       ("station 4 dead, --probe-share %d" % LOW_SHARE, dead_low)):
        mean, p90, p99, median = spread(run.gaps_ms(one, STEADY_S))
        print("%-44s %8.2f %7.2fx %8.1f %8.1f %8.1f %7.2fx %8.1f" % (
            label, run.rate(1), run.rate(1) / base_rate, mean, p90, p99, p99 / base_p99, median))
    rate_ratio = dead_on.rate(1) / base_rate
    p99_ratio = spread(dead_on.gaps_ms(one, STEADY_S))[2] / base_p99
    print("goal: policy on, station 1's rate at least 0.9 of all alive: %s (%.2f)"
          % (verdict(rate_ratio >= 0.9), rate_ratio))
    print("goal: policy on, station 1's 99th percentile refresh at most 2x all alive's: %s (%.2fx)"
          % (verdict(p99_ratio <= 2), p99_ratio))
    for label, run in (("the default share", dead_on), ("--probe-share %d" % LOW_SHARE, dead_low)):
        print("rest cap the tool set with %s: %s" % (label, ", ".join(
            "%d passes" % x["probeEveryPasses"] for x in run.summary["stationShares"]
            if x.get("probeEveryPasses"))))
    print()
    print("7e. One live and one dead station, one block each, against the live one alone")
    print("%-44s %9s %8s %8s %8s %8s" % ("run", "req/s", "vs alone", "mean ms", "p90 ms",
                                          "p99 ms"))
    for label, run, alone in (("paced 19200, station 1 alone", one_alone, one_alone),
                              ("paced 19200, station 2 dead", one_dead, one_alone),
                              ("Modbus TCP, unit 1 alone", tcp_alone, tcp_alone),
                              ("Modbus TCP, unit 2 not served", tcp_dead, tcp_alone)):
        mean, p90, p99, _ = spread(run.gaps_ms(one, STEADY_S))
        print("%-44s %9.1f %7.2fx %8.2f %8.2f %8.2f" % (label, run.rate(1),
                                                        run.rate(1) / alone.rate(1), mean, p90, p99))
    for label, run, alone in (("paced 19200", one_dead, one_alone),
                              ("Modbus TCP", tcp_dead, tcp_alone)):
        ratio = run.rate(1) / alone.rate(1)
        print("goal: %s, the live one's rate at least 0.88 of it alone: %s (%.2f)"
              % (label, verdict(ratio >= 0.88), ratio))

    return 0


if __name__ == "__main__":
    sys.exit(main())
