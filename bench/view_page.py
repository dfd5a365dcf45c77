#!/usr/bin/python3
"""The browser view at scale in headless Chromium: time to a shown table, filter
and sort times, and the CPU of an idle page, with N variables against
vexolan-plcsim on a pty. A benchmark, run on demand, never a test.

  view_page.py --build BUILD_DIR [--variables 20000] [--idle-seconds 20]

--build may name an older tree to measure the page as it was; the page is
driven only through what every version has (the filter box, the headings,
window.browserView).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "browser"))
import scale_vars  # noqa: E402
from browser_view_test import Child, browser  # noqa: E402

# Returns performance.now() once the page holds every row and has drawn
# some, after a forced layout; null before.
SHOWN = """
const v = window.browserView;
if (!v) return null;
const n = v.rows.size !== undefined ? v.rows.size : v.rows.length;
if (n !== arguments[0]) return null;
const drawn = document.querySelectorAll('#var-table tbody tr[data-name]');
if (!drawn.length) return null;
document.body.offsetHeight;
return performance.now();
"""

# Milliseconds of one synchronous change and the layout it forces.
FILTER = """
const box = document.getElementById('filter');
const t = performance.now();
box.value = arguments[0];
box.dispatchEvent(new Event('input'));
document.body.offsetHeight;
return performance.now() - t;
"""
SORT = """
const th = document.querySelector('#var-table th[data-key="' + arguments[0] + '"]');
const t = performance.now();
th.click();
document.body.offsetHeight;
return performance.now() - t;
"""


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def browser_pids(root):
    """The chromedriver's descendants: every Chromium process."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.split("\n"):
        if line.strip():
            pid, ppid = map(int, line.split())
            children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--variables", type=int, default=20000)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--sorts", default="name,name,address,value",
                        help="headings to click in turn; empty for none (a page that keeps "
                        "re-sorting a live column may not answer again)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="vexolan-browser-view-")
    vars_file = scale_vars.write(os.path.join(work, "many.vars"), args.variables)
    plc = Child([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty",
                 os.path.join(work, "plc")], "vexolan-plcsim")
    host = driver = None
    try:
        plc.wait_for(r"^ready$")
        host = Child([os.path.join(build, "tools/host/vexolan-host"),
                      "--library", os.path.join(build, "libvexolan.so.1"),
                      "--device", os.path.join(work, "plc"), "--vars", vars_file,
                      "--http", "127.0.0.1:0", "--refresh", "0", "--silence", "0",
                      "--duration", "0"], "vexolan-host")
        url = host.wait_for(r"browser view at (http://[^\s;]+)")[0].group(1)
        driver = browser(work)
        driver.set_window_size(1400, 900)
        driver.execute_cdp_cmd("Performance.enable", {})
        # One full pass first, so that the hello carries every value.
        time.sleep(3)
        driver.get(url)
        deadline = time.monotonic() + 120
        shown = None
        while shown is None and time.monotonic() < deadline:
            shown = driver.execute_script(SHOWN, args.variables)
            if shown is None:
                time.sleep(0.05)
        print("variables %d" % args.variables)
        print("table shown      %8.0f ms after navigation" % shown)
        timing = driver.execute_script("return window.browserView.timing || null")
        if timing:
            print("  hello in       %8.0f ms, drawn %.0f ms later" % (
                timing["hello"], timing["drawn"] - timing["hello"]))
        time.sleep(2)
        filters = [driver.execute_script(FILTER, text) for text in ("hold0123", "line1", "")]
        print("filter           %8.1f ms (worst of %s)" % (max(filters),
                                                          ", ".join("%.1f" % f for f in filters)))
        keys = [k for k in args.sorts.split(",") if k]
        if keys:
            sorts = [driver.execute_script(SORT, key) for key in keys]
            print("sort             %8.1f ms (worst of %s)" % (
                max(sorts), ", ".join("%.1f" % s for s in sorts)))
            driver.execute_script(SORT, "name")  # a column that does not move
        time.sleep(2)

        def metrics():
            got = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
            return {m["name"]: m["value"] for m in got}

        pids = browser_pids(driver.service.process.pid)
        hz = os.sysconf("SC_CLK_TCK")
        m0, c0, t0 = metrics(), cpu_ticks(pids), time.monotonic()
        time.sleep(args.idle_seconds)
        m1, c1, t1 = metrics(), cpu_ticks(pids), time.monotonic()
        span = t1 - t0
        idle = (m1["TaskDuration"] - m0["TaskDuration"]) / span
        print("idle page        %8.3f of a core on its main thread (TaskDuration)" % idle)
        for name in ("ScriptDuration", "LayoutDuration", "RecalcStyleDuration"):
            print("  of which %-20s %6.3f" % (name, (m1[name] - m0[name]) / span))
        print("idle browser     %8.3f of a core, every Chromium process" %
              ((c1 - c0) / hz / span))
        print("JS heap          %8.1f MB" % (m1["JSHeapUsedSize"] / 1e6))
        goals = [("table shown within 2 s", shown <= 2000),
                 ("filter within 200 ms", max(filters) <= 200),
                 ("idle page under 0.1 core", idle < 0.1)]
        if keys:
            goals.insert(2, ("sort within 200 ms", max(sorts) <= 200))
        for text, met in goals:
            print("goal: %-28s %s" % (text, "met" if met else "MISSED"))
    finally:
        if driver is not None:
            driver.quit()
        if host is not None:
            host.stop()
        plc.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
