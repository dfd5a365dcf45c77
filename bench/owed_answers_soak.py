#!/usr/bin/python3
"""Owed answers under faults: lanes of vexolan-host against vexolan-plcsim on
ptys, with lost, corrupt, cut, refused and late answers (some later than 10
times the time-out), stations that ignore or queue requests while busy, one
muted station. A soak, never a test.

  owed_answers_soak.py --build BUILD_DIR [--lanes N] [--seconds S] [--jobs J]
                       [--first-lane K]

Each lane polls four one-word blocks on each of its stations (every value
seeded and unique, so another block's value is told at once), makes one-shot
reads of those registers and writes of values of their own to registers of
their own, and at the end compares:

- every value shown good with what the PLC holds;
- every one-shot read with the register it asked for;
- that every write and one-shot read request ended once;
- every write reported dropped, and every write reported accepted, with the
  PLC's memory at the end;
- the muted station's time-out with --timeout.

Prints one line per lane and the totals, frames included (the summary's
frame count, syncs among them).
"""

import argparse
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT_MS = 100
BLOCKS = 4          # one-word blocks per station, at 40001 + 100 * b
WRITES = 200        # per lane, at 40501 + i
READS = 200         # per lane, over the blocks' registers


def held_value(station, block):
    return station * 1000 + block + 1


def lane(build, work, n, seconds):
    busy = "ignore" if n % 2 == 0 else "queue"
    multi = n % 4 < 2
    stations = [1, 2, 3] if multi else [1]
    late_ms = 1500 if n % 3 else 300          # 15 or 3 times the time-out
    d = os.path.join(work, "lane%d" % n)
    os.makedirs(d)
    link, dump = os.path.join(d, "pty"), os.path.join(d, "dump")
    sim = [os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", link, "--dump", dump,
           "--no-live", "--seed", str(100 + n), "--stations", ",".join(map(str, stations)),
           "--drop", "0.03", "--corrupt", "0.02", "--truncate", "0.02", "--exception", "0.01",
           "--exception-code", "4", "--late", "0.01:%d:%s" % (late_ms, busy)]
    if multi:
        sim += ["--mute", "3"]
    for s in stations:
        for b in range(BLOCKS):
            sim += ["--set", "%d/hr:%d=%d" % (s, 40001 + 100 * b, held_value(s, b))]
    plc = subprocess.Popen(sim, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    plc.stdout.readline()  # ready
    vars_file = os.path.join(d, "vars")
    with open(vars_file, "w") as f:
        for s in stations:
            for b in range(BLOCKS):
                f.write("s%db%d 4 %d 1%s\n" % (s, b, 200 * b, " %d" % s if multi else ""))
    host = [os.path.join(build, "tools/host/vexolan-host"), "--library",
            os.path.join(build, "libvexolan.so"), "--device", link, "--format", "jsonl",
            "--vars", vars_file, "--timeout", str(TIMEOUT_MS), "--refresh", "100",
            "--duration", str(seconds), "--allow-giveups"]
    if multi:
        host.append("--multi-station")
    live = [s for s in stations if s != 3]
    for i in range(WRITES):
        s = live[i % len(live)]
        host += ["--write", "4 %d %d%s" % (1000 + 2 * i, 20000 + i, " %d" % s if multi else "")]
    for i in range(READS):
        s, b = live[i % len(live)], i % BLOCKS
        host += ["--read-once", "4 %d 1%s" % (200 * b, " %d" % s if multi else "")]
    run = subprocess.run(host, capture_output=True, text=True, timeout=seconds + 120)
    plc.send_signal(signal.SIGTERM)
    plc.wait(timeout=30)
    memory = {}
    with open(dump) as f:
        for line in f:
            st, table, address, value = line.split()
            memory[(int(st), table, int(address))] = int(value)

    r = {"lane": n, "busy": busy, "multi": multi, "lateMs": late_ms, "exit": run.returncode,
         "wrongGood": 0, "good": 0, "wrongReads": 0, "reads": 0, "doubleOutcomes": 0,
         "droppedHeld": 0, "acceptedNotHeld": 0, "writesAccepted": 0, "writesDropped": 0}
    outcomes = {}
    summary = {}
    for line in run.stdout.splitlines():
        o = json.loads(line)
        t = o.get("type")
        if t in ("values", "final"):
            for v in o["vars"]:
                if v["quality"] != "good":
                    continue
                r["good"] += 1
                s = v["station"] if multi else 1
                if v["raw"] != [held_value(s, int(v["address"]) // 200)]:
                    r["wrongGood"] += 1
        elif t == "read_once":
            outcomes[("read", o["request"])] = outcomes.get(("read", o["request"]), 0) + 1
            if o["outcome"] == "read":
                r["reads"] += 1
                s = o["station"] if multi else 1
                if o["values"] != [held_value(s, o["offset"] // 100)]:
                    r["wrongReads"] += 1
        elif t == "write_request":
            outcomes[("write", o["request"])] = outcomes.get(("write", o["request"]), 0) + 1
        elif t == "write":
            s = o["station"] if multi else 1
            i = (o["offset"] - 500)
            held = memory.get((s, "hr", 40001 + o["offset"])) == 20000 + i
            if o["outcome"] == "dropped":
                r["writesDropped"] += 1
                r["droppedHeld"] += held
            if o["outcome"] == "accepted":
                r["writesAccepted"] += 1
                r["acceptedNotHeld"] += not held
        elif t == "summary":
            summary = o
    r["doubleOutcomes"] = sum(1 for c in outcomes.values() if c > 1)
    r["requestsEnded"] = len(outcomes)
    r["frames"] = summary.get("frames", 0)
    owed = summary.get("owedAnswers", {})
    r["syncs"] = owed.get("syncs", 0)
    r["syncShare"] = owed.get("syncShare", 0)
    r["lateThrownAway"] = owed.get("lateThrownAway", 0)
    r["outcomesAfterReport"] = summary.get("outcomesAfterReport", 0)
    r["mutedTimeoutMs"] = None
    for st in summary.get("stations", []):
        if st["station"] == 3:
            r["mutedTimeoutMs"] = st["timeoutMs"]
    r["plc"] = plc.stderr.read().strip().splitlines()[-1] if plc.stderr else ""
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--lanes", type=int, default=8)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--first-lane", type=int, default=0,
                    help="the first lane's number (its seed is 100 + the number)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory() as work:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(lambda n: lane(build, work, n, a.seconds),
                                    range(a.first_lane, a.first_lane + a.lanes)))
    keys = ["frames", "syncs", "good", "wrongGood", "reads", "wrongReads", "requestsEnded",
            "doubleOutcomes", "writesAccepted", "acceptedNotHeld", "writesDropped",
            "droppedHeld", "lateThrownAway", "outcomesAfterReport"]
    for r in results:
        print(json.dumps({k: r[k] for k in ["lane", "busy", "multi", "lateMs", "exit",
                                             "mutedTimeoutMs", "syncShare"] + keys}))
    total = {k: sum(r[k] for r in results) for k in keys}
    print("total", json.dumps(total))
    for r in results:
        print("lane %d plc: %s" % (r["lane"], r["plc"]), file=sys.stderr)


if __name__ == "__main__":
    main()
