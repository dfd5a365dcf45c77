#!/usr/bin/python3
"""The bench view in a real browser: vexolan-host --http against vexolan-plcsim
on a pty, driven by Debian's Chromium headless through Selenium.

  bench_view_test.py --build BUILD_DIR [--vars FILE] [--screenshot PNG]

Checks that the page shows the demo values and a live counter moving, that a
pinned variable's chart gains points, that a write through the form reaches
the PLC (its memory dump) with its outcome on the page, that a one-shot read
shows what it read, that requests the tool refuses are answered so and reach
nothing, and that stopping the PLC shows the link down. Saves a screenshot of the page before the PLC stops.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Bounds that keep a broken run from hanging; none of them is a requirement.
WAIT_S = 20


class Child:
    """A child process whose stdout and stderr lines are collected as they come."""

    def __init__(self, argv, name):
        self.name = name
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        for stream in (self.proc.stdout, self.proc.stderr):
            threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, pattern, start=0, timeout=WAIT_S):
        """The first match of `pattern` in lines from `start` on, and the line's index."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        with self.cond:
            at = start
            while True:
                while at < len(self.lines):
                    m = regex.search(self.lines[at])
                    if m:
                        return m, at
                    at += 1
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and at >= len(self.lines):
                    raise AssertionError("%s: no line matching %r; it printed:\n%s" %
                                         (self.name, pattern, "\n".join(self.lines)))
                self.cond.wait(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def browser(work):
    options = webdriver.ChromeOptions()
    # Without the background-networking flags Chromium keeps calling home,
    # which a bench without internet refuses many times a second.
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1150"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + os.path.join(work, "chromium"))
    # Chromium will not start as root inside its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    chromedriver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not chromedriver:
        raise AssertionError("chromium and chromedriver are needed (Debian packages chromium, "
                             "chromium-driver; scripts/install-deps.sh installs them)")
    options.binary_location = chromium
    return webdriver.Chrome(service=Service(chromedriver), options=options)


def cell(driver, name, column):
    return driver.find_element(By.CSS_SELECTOR, 'tr[data-name="%s"] td.%s' % (name, column)).text


def wait(driver, what, condition, timeout=WAIT_S):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: condition())
    except TimeoutException:
        raise AssertionError("the page never showed " + what) from None


def post(url, path, body):
    """POSTs JSON as the page does; the status and the decoded answer."""
    origin = url.split("/?")[0].rstrip("/")
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Origin": origin})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as refused:
        return refused.code, json.load(refused)


# Requests the tool must refuse before anything reaches the line.
REFUSED = [
    ("/api/write", {"area": 3, "address": "0", "values": [1]}, 409),  # input registers
    ("/api/write", {"area": 4, "address": "0", "station": 2, "values": [1]}, 409),
    ("/api/write", {"area": 4, "address": "1", "values": [1]}, 422),  # odd byte address
    ("/api/write", {"variable": "setpoints", "values": ["x"]}, 422),
    ("/api/write", {"variable": "setpoints", "values": [70000]}, 422),
    ("/api/write", {"variable": "nosuch", "values": [1]}, 404),
    ("/api/read-once", {"area": 4, "address": "0", "count": 1, "station": 0}, 409),  # broadcast
]


def step(text):
    print("bench view:", text, flush=True)


def run(args, work):
    build = os.path.abspath(args.build)
    plc_link = os.path.join(work, "plc")
    dump = os.path.join(work, "plc.dump")
    plc = Child([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", plc_link,
                 "--dump", dump, "--set", "hr:40001=1234", "--set", "hr:40002=0x00FF",
                 "--set", "coil:1=1", "--set", "coil:3=1"], "vexolan-plcsim")
    host = None
    driver = None
    done = False
    try:
        plc.wait_for(r"^ready$")
        host = Child([os.path.join(build, "tools/host/vexolan-host"),
                      "--library", os.path.join(build, "libvexolan.so.1"),
                      "--device", plc_link, "--vars", args.vars,
                      "--http", "127.0.0.1:0", "--http-writes",
                      "--format", "jsonl", "--silence", "0", "--timeout", "1000",
                      "--duration", "300", "--allow-giveups"], "vexolan-host")
        url = host.wait_for(r"bench view at (http://\S+)")[0].group(1)
        step("serving " + url)

        driver = browser(work)
        driver.get(url)
        wait(driver, "the demo values",
             lambda: cell(driver, "setpoints", "value").startswith("1234,255")
             and cell(driver, "flags", "value").startswith("1,0,1")
             and cell(driver, "setpoints", "quality") == "good")
        step("demo values shown: setpoints " + cell(driver, "setpoints", "value"))

        seen = [cell(driver, "counter", "value")]
        for _ in range(2):
            wait(driver, "the counter moving",
                 lambda: cell(driver, "counter", "value") not in seen[-1:])
            seen.append(cell(driver, "counter", "value"))
        step("counter moving: " + " -> ".join(seen))

        visible = lambda: [tr.get_attribute("data-name") for tr in
                           driver.find_elements(By.CSS_SELECTOR, "#var-table tbody tr")
                           if tr.is_displayed()]
        driver.find_element(By.ID, "filter").send_keys("SETP")
        wait(driver, "the filter by name", lambda: visible() == ["setpoints"])
        driver.find_element(By.ID, "filter").send_keys(Keys.BACKSPACE * 4)
        driver.find_element(By.CSS_SELECTOR, 'th[data-key="name"]').click()
        wait(driver, "the table sorted by name", lambda: visible() == sorted(visible())
             and len(visible()) > 3)
        driver.find_element(By.CSS_SELECTOR, 'th[data-key="name"]').click()
        wait(driver, "the table sorted by name, descending",
             lambda: visible() == sorted(visible(), reverse=True))
        step("filter and sort: " + ", ".join(visible()[:3]) + ", ...")
        driver.find_element(By.CSS_SELECTOR, 'th[data-key="name"]').click()
        wait(driver, "the table sorted by name again", lambda: visible() == sorted(visible()))

        driver.find_element(By.CSS_SELECTOR, 'button.pin[data-name="counter"]').click()
        rows = lambda: driver.execute_script(
            "const c = window.benchView.pinnedChart; return c ? c.numRows() : 0;")
        wait(driver, "a pinned chart", lambda: rows() >= 2)
        first = rows()
        wait(driver, "the pinned chart gaining points", lambda: rows() >= first + 2)
        assert driver.find_elements(By.CSS_SELECTOR, "#pinned-chart canvas"), \
            "the pinned chart draws no canvas"
        step("pinned chart: %d points, then %d" % (first, rows()))

        Select(driver.find_element(By.ID, "write-variable")).select_by_value("recipe")
        values = driver.find_element(By.ID, "write-values")
        values.clear()
        values.send_keys("4711, 42")
        driver.find_element(By.ID, "write-submit").click()
        outcome = lambda: driver.find_element(By.ID, "write-outcome").text
        wait(driver, "the write's outcome",
             lambda: re.search(r"accepted|given up|dropped|refused|image", outcome()))
        assert "accepted" in outcome(), "write outcome: " + outcome()
        step("write outcome: " + outcome())
        wait(driver, "the written value read back",
             lambda: cell(driver, "recipe", "value").startswith("4711,42"))

        def plc_holds(*expected):
            mark = len(plc.lines)
            plc.proc.send_signal(signal.SIGUSR1)
            plc.wait_for(r"^dumped$", start=mark)
            with open(dump, encoding="ascii") as f:
                cells = set(line.strip() for line in f)
            for cell_text in expected:
                assert cell_text in cells, "the PLC does not hold %r; its dump:\n%s" % (
                    cell_text, "\n".join(sorted(cells)))

        plc_holds("1 hr 40101 4711", "1 hr 40102 42")
        step("the PLC holds 4711, 42 at 40101")
        wait(driver, "the write in the event log",
             lambda: any("write" in li.text and "accepted" in li.text
                         for li in driver.find_elements(By.CSS_SELECTOR, "#events li")))

        time.sleep(1.2)  # one more sample on the chart and the ages for the picture
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(1400, height + 160)
        time.sleep(0.3)
        os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
        driver.save_screenshot(args.screenshot)
        step("screenshot " + args.screenshot)

        driver.find_element(By.ID, "read-submit").click()
        wait(driver, "the one-shot read's outcome",
             lambda: re.search(r"^read \d+ recipe: read = 4711,42", outcome()))
        step("read outcome: " + outcome())

        for path, body, status in REFUSED:
            got, answer = post(url, path, body)
            assert got == status and answer.get("error"), \
                "%s %s: %d %r, not %d" % (path, json.dumps(body), got, answer, status)
        plc_holds("1 hr 40001 1234", "1 hr 40101 4711")
        step("%d bad requests refused with their reasons, the PLC unchanged" % len(REFUSED))

        stopped = time.monotonic()
        plc.stop()
        wait(driver, "the link down",
             lambda: driver.find_element(By.ID, "link-state").text == "link down")
        step("link down shown %.1f s after the PLC stopped" % (time.monotonic() - stopped))
        # Values the PLC no longer answers for are marked so, not shown as good;
        # with the poll policy on, the silent station rests and the page says so.
        wait(driver, "the counter marked stale",
             lambda: re.match(r"^stale(, station resting)?$", cell(driver, "counter", "quality")))
        step("counter now " + cell(driver, "counter", "quality"))

        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, "the browser logged errors: %r" % errors

        # The run ends cleanly with the view open (give-ups of the stopped PLC allowed).
        host.stop()
        assert host.proc.returncode == 0, "vexolan-host ended with %s:\n%s" % (
            host.proc.returncode, "\n".join(host.lines[-40:]))
        done = True
    finally:
        if driver is not None and not done:
            failed = os.path.splitext(args.screenshot)[0] + "-failed.png"
            driver.save_screenshot(failed)
            print("bench view: the page as it was:", failed, file=sys.stderr)
            if host is not None:
                print("vexolan-host printed:\n" + "\n".join(host.lines[-40:]), file=sys.stderr)
        if driver is not None:
            driver.quit()
        if host is not None:
            host.stop()
        plc.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--vars", default=os.path.join(ROOT, "tools", "demo.vars"))
    parser.add_argument("--screenshot", help="where to save the page (default BUILD/bench-view.png)")
    args = parser.parse_args()
    if not args.screenshot:
        args.screenshot = os.path.join(args.build, "bench-view.png")
    work = tempfile.mkdtemp(prefix="vexolan-browser-")
    try:
        run(args, work)
    except AssertionError as e:
        print("bench view: FAILED:", e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("bench view: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
