#!/usr/bin/python3
"""What the browser view's attacks cost: for each, GET /api/status from a fresh
connection while it runs (answered share, mean, 90th and 99th percentile), and
the host's RSS idle, at its peak during the attack and after it; then 32 pages
opening their stream together against one, at 20 000 variables. Against
vexolan-host --http polling vexolan-plcsim on a pty. A benchmark, never a test.

  view_attacks.py --build BUILD_DIR [--variables N] [--seconds S]
"""

import argparse
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
from child_process import Child  # noqa: E402
import scale_vars  # noqa: E402


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Sampler:
    """The peak RSS of a process while it runs, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, rss_kib(pid), threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.02):
            self.peak = max(self.peak, rss_kib(self.pid))

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def fresh_status(address, host_line, timeout=5.0):
    """Milliseconds for GET /api/status on a new connection; None unanswered."""
    start = time.monotonic()
    try:
        with socket.create_connection(address, timeout=timeout) as s:
            s.sendall(b"GET /api/status HTTP/1.1\r\n" + host_line +
                      b"Connection: close\r\n\r\n")
            got = b""
            while True:
                more = s.recv(65536)
                if not more:
                    break
                got += more
        if not got.startswith(b"HTTP/1.1 200 "):
            return None
    except OSError:
        return None
    return (time.monotonic() - start) * 1000


def send_raw(address, data, more=b"", seconds=0.0):
    """Sends `data`, then `more` for `seconds`, reads what comes; errors ignored."""
    try:
        with socket.create_connection(address, timeout=5) as s:
            s.sendall(data)
            end = time.monotonic() + seconds
            while more and time.monotonic() < end:
                s.sendall(more)
            s.shutdown(socket.SHUT_WR)
            while s.recv(65536):
                pass
    except OSError:
        pass


def attacks(address, host_line, origin):
    hidden = (b"POST /api/write HTTP/1.1\r\n" + host_line + b"Origin: " + origin +
              b"\r\nContent-Type: application/json\r\nContent-Length: 41\r\n\r\n"
              b'{"variable":"recipe","values":[7,8]}    ')
    flood_line = b"X-Flood: " + b"f" * 8000 + b"\r\n"
    ranges = b"Range: bytes=0-" + b",0-" * 2700 + b"\r\n"
    status = b"GET /api/status HTTP/1.1\r\n"

    def flood():
        send_raw(address, status + host_line, more=flood_line, seconds=4.9)

    def slow_crowd(stop):
        socks = []
        while not stop.is_set():
            while len(socks) < 300 and not stop.is_set():
                try:
                    s = socket.create_connection(address, timeout=1)
                    s.sendall(status)
                    socks.append(s)
                except OSError:
                    break
            for s in list(socks):
                try:
                    s.sendall(b"X")
                except OSError:
                    socks.remove(s)
                    s.close()
            time.sleep(0.1)
        for s in socks:
            s.close()

    return [
        ("header flood, 8 000-byte lines for 4.9 s", lambda stop: flood()),
        ("2 700 ranges on dygraph.min.js", lambda stop: send_raw(
            address, b"GET /dygraphs/dygraph.min.js HTTP/1.1\r\n" + host_line + ranges +
            b"\r\n")),
        ("100 ranges on /api/variables", lambda stop: send_raw(
            address, b"GET /api/variables HTTP/1.1\r\n" + host_line + b"Range: bytes=0-" +
            b",0-" * 100 + b"\r\n\r\n")),
        ("a write behind an oversized header line", lambda stop: send_raw(
            address, status + host_line + b"X-Long: " + b"a" * 17000 + b"\r\n" + hidden)),
        ("a length beside chunks, a write behind", lambda stop: send_raw(
            address, b"POST /api/read-once HTTP/1.1\r\n" + host_line +
            b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden)),
        ("20 000 bare line feeds", lambda stop: send_raw(address, b"\n" * 20000 + hidden)),
        ("two Hosts", lambda stop: send_raw(
            address, status + host_line + b"Host: evil.example\r\n\r\n")),
        ("300 slow-header clients that reconnect", slow_crowd),
    ]


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))]


def measure(name, pid, address, host_line, attack, seconds, repeat):
    idle = rss_kib(pid)
    sampler = Sampler(pid)
    stop = threading.Event()

    def attacker():
        while not stop.is_set():
            attack(stop)
            if not repeat:
                break
    threads = [threading.Thread(target=attacker, daemon=True) for _ in range(4 if repeat else 1)]
    for t in threads:
        t.start()
    times, asked = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        t = fresh_status(address, host_line)
        if t is not None:
            times.append(t)
        time.sleep(0.01)
    stop.set()
    for t in threads:
        t.join(10)
    peak = sampler.stop()
    time.sleep(1.0)
    after = rss_kib(pid)
    if times:
        print("%-45s answered %3d/%3d  mean %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  "
              "RSS idle %6.1f MB, peak %6.1f MB (%.2fx), after %6.1f MB" % (
                  name, len(times), asked, statistics.mean(times), percentile(times, 0.9),
                  percentile(times, 0.99), idle / 1024, peak / 1024, peak / idle, after / 1024))
    else:
        print("%-45s answered 0/%d" % (name, asked))
    sys.stdout.flush()


def pages(address, host_line, count):
    """Opens `count` streams together; returns the seconds until each had its
    whole hello, and closes them."""
    done = []
    lock = threading.Lock()
    start = time.monotonic()
    socks = []

    def page():
        s = socket.create_connection(address, timeout=30)
        socks.append(s)
        s.sendall(b"GET /api/stream HTTP/1.1\r\n" + host_line + b"\r\n")
        got = b""
        while b"event: hello" not in got or b"\n\n" not in got.split(b"event: hello", 1)[1]:
            more = s.recv(1 << 20)
            if not more:
                break
            got += more
        with lock:
            done.append(time.monotonic() - start)
    threads = [threading.Thread(target=page) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for s in socks:
        s.close()
    return done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--variables", type=int, default=20000)
    parser.add_argument("--seconds", type=float, default=6.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as work:
        link = os.path.join(work, "plc")
        vars_file = scale_vars.write(os.path.join(work, "many.vars"), args.variables)
        plc = Child([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", link],
                    "vexolan-plcsim")
        host = None
        try:
            plc.wait_for(r"^ready$")
            host = Child([os.path.join(build, "tools/host/vexolan-host"),
                          "--library", os.path.join(build, "libvexolan.so.1"), "--device", link,
                          "--vars", vars_file, "--http", "127.0.0.1:0", "--http-writes",
                          "--duration", "900", "--silence", "0", "--refresh", "0"],
                         "vexolan-host")
            url = host.wait_for(r"browser view at (http://[\d.]+:\d+)/")[0].group(1)
            hostport = url[len("http://"):]
            address = (hostport.split(":")[0], int(hostport.split(":")[1]))
            host_line = b"Host: " + hostport.encode() + b"\r\n"
            time.sleep(3)  # the first passes, the page's files read once
            pid = host.proc.pid
            print("vexolan-host at %s, %d variables, idle RSS %.1f MB" % (
                url, args.variables, rss_kib(pid) / 1024))
            measure("no attack", pid, address, host_line, lambda stop: None, args.seconds, False)
            for name, attack in attacks(address, host_line, url.encode()):
                measure(name, pid, address, host_line, attack, args.seconds, True)
            for count in (1, 32):
                time.sleep(2)
                before = rss_kib(pid)
                sampler = Sampler(pid)
                took = pages(address, host_line, count)
                peak = sampler.stop()
                time.sleep(2)
                print("%2d page(s) opening at %d variables: hello on %d, within mean %.2f s, "
                      "p90 %.2f s, longest %.2f s; RSS before %.1f MB, peak %.1f MB, after "
                      "%.1f MB" % (count, args.variables, len(took), statistics.mean(took),
                                   percentile(took, 0.9), max(took), before / 1024,
                                   peak / 1024, rss_kib(pid) / 1024))
        finally:
            if host is not None:
                host.stop()
            plc.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
