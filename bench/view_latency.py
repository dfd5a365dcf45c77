#!/usr/bin/python3
"""How long the browser view takes to answer: GET /api/status on one kept-alive
connection and on a new connection each time, against vexolan-host --http
polling vexolan-plcsim on a pty. A benchmark, never a test.

  view_latency.py --build BUILD_DIR [--requests N]
"""

import argparse
import http.client
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def wait_line(proc, pattern, limit=20):
    deadline = time.monotonic() + limit
    regex = re.compile(pattern)
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = regex.search(line)
        if m:
            return m
    raise SystemExit("no line matching %r" % pattern)


def figures(times_ms):
    times_ms = sorted(times_ms)
    return "median %.2f ms, mean %.2f ms, 90th percentile %.2f ms" % (
        statistics.median(times_ms), statistics.mean(times_ms),
        times_ms[int(len(times_ms) * 0.9)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--requests", type=int, default=200)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as work:
        link = os.path.join(work, "plc")
        plc = subprocess.Popen([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", link],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        host = None
        try:
            wait_line(plc, r"^ready$")
            host = subprocess.Popen(
                [os.path.join(build, "tools/host/vexolan-host"),
                 "--library", os.path.join(build, "libvexolan.so.1"), "--device", link,
                 "--vars", os.path.join(ROOT, "tools/demo.vars"), "--http", "127.0.0.1:0",
                 "--duration", "120", "--silence", "0"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            url = wait_line(host, r"browser view at http://([\d.]+):(\d+)/")
            address, port = url.group(1), int(url.group(2))
            kept = http.client.HTTPConnection(address, port, timeout=10)
            kept_ms, fresh_ms = [], []
            for _ in range(args.requests):
                start = time.perf_counter()
                kept.request("GET", "/api/status")
                kept.getresponse().read()
                kept_ms.append((time.perf_counter() - start) * 1000)
            kept.close()
            for _ in range(args.requests):
                start = time.perf_counter()
                c = http.client.HTTPConnection(address, port, timeout=10)
                c.request("GET", "/api/status")
                c.getresponse().read()
                c.close()
                fresh_ms.append((time.perf_counter() - start) * 1000)
            print("GET /api/status, %d requests each" % args.requests)
            print("  kept-alive connection: " + figures(kept_ms))
            print("  new connection each:   " + figures(fresh_ms))
        finally:
            for p in (host, plc):
                if p is not None and p.poll() is None:
                    p.terminate()
                    p.wait(10)


if __name__ == "__main__":
    sys.exit(main())
