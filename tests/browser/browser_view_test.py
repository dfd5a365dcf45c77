#!/usr/bin/python3
"""The browser view in a real browser: vexolan-host --http against vexolan-plcsim
on a pty, driven by Debian's Chromium headless through Selenium.

  browser_view_test.py --build BUILD_DIR [--variables N | --vars FILE] [--screenshot PNG]

By default the run has 20 000 variables: the demo's, two small groups for the
sorting checks and generated ones (scale_vars.py). Checks that the page shows
the demo values and a live counter moving, that every row is reachable, that
filtering and sorting give the right rows in the right order (area and
address as numbers, values as numbers) and that rows sorted by a live column
keep their places until sorted again, that the picker finds a variable by
part of its name and starts on one that reads back, that the ages are those
of the last good answers, that pinned values get a chart each, that a write
through the form reaches the PLC (its memory dump) with its outcome on the
page, that a one-shot read shows what it read, that requests the tool
refuses are answered so and reach nothing, that a page refused a stream says
why and gets in once there is room, that the frames and the raw words show,
and that stopping the PLC shows the link down and the give-ups counted.
Saves a screenshot of the page (1400x900) before the PLC stops.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import scale_vars

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from child_process import WAIT_S, Child  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The page's longest back-off before it asks for its stream again
# (RETRY_LONGEST_MS in web/view.js).
RETRY_LONGEST_S = 30


def browser(work):
    options = webdriver.ChromeOptions()
    # Without the background-networking flags Chromium keeps calling home,
    # which a bench without internet refuses many times a second.
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,900"):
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
    """The text of a drawn row's cell; "" when the row is not drawn."""
    return driver.execute_script(
        "const td = document.querySelector('tr[data-name=\"' + arguments[0] + '\"] td.' + "
        "arguments[1]); return td ? td.innerText : '';", name, column)


def in_sight(driver):
    """The names of the table's rows in sight of its scroll box, top down."""
    return driver.execute_script("""
        const box = document.getElementById('var-scroll').getBoundingClientRect();
        return [...document.querySelectorAll('#var-table tbody tr[data-name]')].filter((tr) => {
          const r = tr.getBoundingClientRect();
          return r.height > 0 && r.bottom > box.top + 30 && r.top < box.bottom;
        }).map((tr) => tr.dataset.name);""")


def wait(driver, what, condition, timeout=WAIT_S):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.1,
                             ignored_exceptions=[StaleElementReferenceException]).until(
                                 lambda d: condition())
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
    print("browser view:", text, flush=True)


class HeldStreams:
    """Event streams opened and read beside the page's until the server
    refuses one, so that the next page finds no room."""

    def __init__(self, url):
        host_port = url.split("//", 1)[1].split("/", 1)[0]
        self.host, self.port = host_port.rsplit(":", 1)
        self.connections = []
        self.refusal = None
        self.done = threading.Event()
        for _ in range(256):
            c = http.client.HTTPConnection(self.host, int(self.port), timeout=WAIT_S)
            c.request("GET", "/api/stream")
            answer = c.getresponse()
            if answer.status != 200:
                self.refusal = (answer.status, json.loads(answer.read() or b"{}"))
                c.close()
                return
            self.connections.append(c)
            threading.Thread(target=self._drain, args=(answer,), daemon=True).start()
        raise AssertionError("256 event streams open and none refused")

    def _drain(self, answer):
        try:
            while not self.done.is_set() and answer.read1(65536):
                pass
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            # The connection closed under the reader.
            pass

    def close(self):
        self.done.set()
        for c in self.connections:
            try:
                c.sock.shutdown(2)
            except OSError:
                pass
            c.close()


def quality_cut(driver):
    """The area, address and quality cells in sight whose text does not fit."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll(
            '#var-table td.area, #var-table td.address, #var-table td.quality'))
          .filter((td) => td.scrollWidth > td.clientWidth).map((td) => td.textContent);""")


def age_seconds(text):
    """Seconds of an age cell ("1.2 s", "3.0 min", "1.1 h"); None for "-"."""
    m = re.match(r"^([\d.]+) (s|min|h)$", text)
    if not m:
        return None
    return float(m.group(1)) * {"s": 1, "min": 60, "h": 3600}[m.group(2)]


def run(args, work):
    build = os.path.abspath(args.build)
    plc_link = os.path.join(work, "plc")
    dump = os.path.join(work, "plc.dump")
    scale = not args.vars
    vars_file = args.vars or scale_vars.write(os.path.join(work, "many.vars"), args.variables)
    with open(vars_file, encoding="ascii") as f:
        names = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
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
                      "--device", plc_link, "--vars", vars_file,
                      "--http", "127.0.0.1:0", "--http-writes", "--refresh", "0",
                      "--format", "jsonl", "--silence", "0", "--timeout", "1000",
                      "--duration", "300", "--allow-giveups"], "vexolan-host")
        url = host.wait_for(r"browser view at (http://[^\s;]+)")[0].group(1)
        step("serving " + url + " with %d variables" % len(names))

        driver = browser(work)
        driver.get(url)
        wait(driver, "the demo values",
             lambda: cell(driver, "setpoints", "value").startswith("1234,255")
             and cell(driver, "flags", "value").startswith("1,0,1")
             and cell(driver, "setpoints", "quality") == "good")
        shown_at = time.monotonic()
        step("demo values shown: setpoints " + cell(driver, "setpoints", "value"))
        # The reference number the frames carry, beside the address.
        assert cell(driver, "recipe", "address") == "200 40101", cell(driver, "recipe", "address")
        count = driver.find_element(By.ID, "var-count").text
        assert count == "%d variables" % len(names), "the table counts " + count

        seen = [cell(driver, "counter", "value")]
        for _ in range(2):
            wait(driver, "the counter moving",
                 lambda: cell(driver, "counter", "value") not in seen[-1:])
            seen.append(cell(driver, "counter", "value"))
        step("counter moving: " + " -> ".join(seen))

        # The form starts on a variable that reads back what is written.
        picker = driver.find_element(By.ID, "write-variable")
        assert picker.get_attribute("value") == "setpoints", \
            "the form starts on " + picker.get_attribute("value")

        visible = lambda: in_sight(driver)
        heading = lambda key: driver.find_element(By.CSS_SELECTOR, 'th[data-key="%s"]' % key)
        box = driver.find_element(By.ID, "filter")

        def filter_by(text):
            box.send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
            if text:
                box.send_keys(text)
            wanted = [n for n in names if text.lower() in n.lower()]
            wait(driver, "the filter %r" % text,
                 lambda: driver.find_element(By.ID, "var-count").text ==
                 ("%d variables" % len(names) if not text
                  else "%d of %d variables" % (len(wanted), len(names))))
            return wanted

        filter_by("SETP")
        wait(driver, "the filter by name", lambda: visible() == ["setpoints"])
        some = filter_by("hold0123" if scale else "e")
        assert 1 < len(some) < 20, some
        wait(driver, "the filtered rows in file order", lambda: visible() == some)
        heading("name").click()
        wait(driver, "the table sorted by name", lambda: visible() == sorted(some))
        heading("name").click()
        wait(driver, "the table sorted by name, descending",
             lambda: visible() == sorted(some, reverse=True))
        step("filter and sort: " + ", ".join(visible()))

        if scale:
            # Area, then address as numbers, whatever the text says.
            filter_by("zz_place")
            heading("address").click()
            wait(driver, "the places in area and address order",
                 lambda: visible() == scale_vars.PLACE_ORDER)
            heading("address").click()
            wait(driver, "the places in reverse order",
                 lambda: visible() == scale_vars.PLACE_ORDER[::-1])
            step("by area and address: " + ", ".join(visible()))

            # Values as numbers; a live column keeps its order until asked.
            status, answer = post(url, "/api/write", {"area": 4, "address": str(
                scale_vars.VALUES_AT), "values": [16128, 400, 4640, 7, 65535]})
            assert status == 202, answer
            filter_by("zz_value")
            v = scale_vars.VALUES
            wait(driver, "the written values",
                 lambda: [cell(driver, n, "value") for n in v] ==
                 ["16128", "400", "4640", "7", "65535"])
            heading("value").click()
            by_value = [v[3], v[1], v[2], v[0], v[4]]
            wait(driver, "the values in numeric order", lambda: visible() == by_value)
            status, answer = post(url, "/api/write", {"variable": v[3], "values": [50000]})
            assert status == 202, answer
            wait(driver, "the new value", lambda: cell(driver, v[3], "value") == "50000")
            assert visible() == by_value, "rows moved with a value: %r" % visible()
            resort = driver.find_element(By.ID, "resort")
            assert resort.is_displayed(), "no offer to sort again"
            resort.click()
            wait(driver, "the values sorted again",
                 lambda: visible() == [v[1], v[2], v[0], v[3], v[4]])
            step("by value: " + ", ".join(visible()))

            # Every row reachable: the first and the last by place.
            filter_by("")
            heading("address").click()
            scroller = driver.find_element(By.ID, "var-scroll")
            driver.execute_script("arguments[0].scrollTop = arguments[0].scrollHeight", scroller)
            wait(driver, "the last row by place", lambda: visible()[-1:] == ["uptime"]
                 and cell(driver, "uptime", "quality") == "good")
            driver.execute_script("arguments[0].scrollTop = 0", scroller)
            wait(driver, "the first row by place", lambda: visible()[:1] == ["blink_1s"])
            step("rows reachable: %s ... %s" % (visible()[0], "uptime"))
        filter_by("")
        # A third click on a heading gives the order of the variable file back.
        for _ in range(2):
            for th in driver.find_elements(By.CSS_SELECTOR, "th.sorted-up, th.sorted-down"):
                th.click()
        wait(driver, "the order of the variable file", lambda: visible()[:5] == names[:5])

        # The picker finds a variable by part of its name and says what it does.
        def pick(typed, name):
            picker.send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
            picker.send_keys(typed)
            choice = 'li[data-name="%s"]' % name
            wait(driver, "%s among the choices for %r" % (name, typed),
                 lambda: any(li.is_displayed() for li in
                             driver.find_elements(By.CSS_SELECTOR, "#write-choices " + choice)))
            driver.find_element(By.CSS_SELECTOR, "#write-choices " + choice).click()
            wait(driver, "the choice of " + name,
                 lambda: picker.get_attribute("value") == name)

        pick("500M", "blink_500ms")
        note = driver.find_element(By.ID, "write-note")
        assert note.is_displayed() and "does not read back" in note.text, note.text
        if scale:
            far = [n for n in names if "_hold" in n][-1]
            pick(far[-9:].upper(), far)
        pick("recip", "recipe")
        hint = driver.find_element(By.ID, "write-hint").text
        assert "40101" in hint and not note.is_displayed(), hint
        step("picker: " + hint)

        for name in ("counter", "temperature"):
            driver.find_element(By.CSS_SELECTOR, 'button.pin[data-name="%s"]' % name).click()
        rows = lambda: driver.execute_script(
            "return window.browserView.pinned.map((p) => p.chart ? p.chart.numRows() : 0);")
        wait(driver, "a chart for each pinned value", lambda: len(rows()) == 2
             and min(rows()) >= 2)
        first = rows()

        # Each chart from where it stood: one may have started ahead.
        def gained(now):
            return len(now) == len(first) and all(r >= f + 2 for r, f in zip(now, first))
        wait(driver, "the pinned charts gaining points", lambda: gained(rows()))
        assert len(driver.find_elements(By.CSS_SELECTOR, "#pinned-charts .chart canvas")) >= 2, \
            "the pinned charts draw no canvas"
        step("pinned charts: %r points" % rows())

        # Every element of a row can be pinned: at 1400 px all eight bits of
        # flags have a button in sight, and past eight elements a field
        # takes the element's number.
        def pins_in_sight(name):
            return driver.execute_script("""
                const row = document.querySelector('tr.row[data-name="' + arguments[0] + '"]');
                if (!row) return -1;
                row.scrollIntoView({block: 'center'});
                const td = row.querySelector('td.pins').getBoundingClientRect();
                return Array.from(row.querySelectorAll('button.pin')).filter((b) => {
                  const r = b.getBoundingClientRect();
                  return r.right <= td.right && document.elementFromPoint(
                    (r.left + r.right) / 2, (r.top + r.bottom) / 2) === b;
                }).length;""", name)
        filter_by("flags")
        wait(driver, "all eight pins of flags in sight", lambda: pins_in_sight("flags") == 8)
        driver.find_element(By.CSS_SELECTOR, 'button.pin[data-name="flags"][data-element="7"]') \
            .click()
        pinned = lambda: driver.execute_script(
            "return window.browserView.pinned.map((p) => p.name + '/' + p.element);")
        wait(driver, "flags[7] pinned", lambda: "flags/7" in pinned())
        driver.find_element(By.CSS_SELECTOR, 'button.pin[data-name="flags"][data-element="7"]') \
            .click()
        wait(driver, "flags[7] unpinned", lambda: "flags/7" not in pinned())
        if scale:
            filter_by("zz_pins")
            wait(driver, "the pins of a long row", lambda: pins_in_sight("zz_pins") == 7)
            at = driver.find_element(By.CSS_SELECTOR, 'input.pin-at[data-name="zz_pins"]')
            at.send_keys("11", Keys.ENTER)
            wait(driver, "zz_pins[11] pinned", lambda: "zz_pins/11" in pinned())
            at.send_keys("11", Keys.ENTER)
            wait(driver, "zz_pins[11] unpinned", lambda: "zz_pins/11" not in pinned())
        filter_by("")
        step("pins: all 8 of flags in sight%s" % (", any of zz_pins by number" if scale else ""))

        values = driver.find_element(By.ID, "write-values")
        values.clear()
        values.send_keys("4711, 42")
        driver.find_element(By.ID, "write-submit").click()
        outcome = lambda: driver.find_element(By.ID, "write-outcome").text
        wait(driver, "the write's outcome",
             lambda: re.search(r"accepted|given up|dropped|refused|image|failed", outcome()))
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

        driver.find_element(By.ID, "show-raw").click()
        wait(driver, "the raw words", lambda: cell(driver, "setpoints", "value") ==
             "0x04D2 0x00FF 0x0000 0x0000")
        driver.find_element(By.ID, "show-raw").click()
        driver.find_element(By.CSS_SELECTOR, "#frames-details summary").click()
        wait(driver, "the frames on the line", lambda: re.search(
            r"> 01 0[1-4]( [0-9A-F]{2}){6}\n", driver.find_element(By.ID, "frames").text + "\n"))
        step("frames: " + driver.find_element(By.ID, "frames").text.split("\n")[-1])

        # The age runs from the last good answer, which comes every pass,
        # not from the last change of the value (setpoints has not changed
        # since it was first shown).
        wait(driver, "the age of the last good answer", lambda: (lambda a: a is not None and
             a + 3 < time.monotonic() - shown_at)(age_seconds(cell(driver, "setpoints", "age"))))
        step("setpoints age %s, %.0f s after it was shown" % (
            cell(driver, "setpoints", "age"), time.monotonic() - shown_at))

        time.sleep(1.2)  # one more sample on the charts and the ages for the picture
        driver.execute_script("window.scrollTo(0, 0)")
        os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
        driver.save_screenshot(args.screenshot)
        step("screenshot " + args.screenshot)

        driver.find_element(By.ID, "read-submit").click()
        wait(driver, "the one-shot read's outcome",
             lambda: re.search(r"^read \d+ recipe: read = 4711,42", outcome()))
        step("read outcome: " + outcome())

        # An empty field is refused as the API refuses it, never dropped so
        # that the values after it land a word early.
        values.clear()
        values.send_keys("7, , 8")
        driver.find_element(By.ID, "write-submit").click()
        wait(driver, "the empty field refused", lambda: "refused" in outcome())
        assert "accepted" not in outcome() and "queued" not in outcome(), outcome()
        plc_holds("1 hr 40101 4711", "1 hr 40102 42")
        step("empty field: " + outcome())

        for path, body, status in REFUSED:
            got, answer = post(url, path, body)
            assert got == status and answer.get("error"), \
                "%s %s: %d %r, not %d" % (path, json.dumps(body), got, answer, status)
        plc_holds("1 hr 40001 1234", "1 hr 40101 4711")
        step("%d bad requests refused with their reasons, the PLC unchanged" % len(REFUSED))

        # A page with no room for its stream says why, and gets in later.
        held = HeldStreams(url)
        step("%d more streams open, then %d: %s" % (len(held.connections), held.refusal[0],
                                                   held.refusal[1].get("error")))
        first_tab = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(url)
        state = lambda: driver.find_element(By.ID, "view-state").text
        try:
            wait(driver, "the refusal and its reason", lambda: str(held.refusal[0]) in state()
                 and held.refusal[1].get("error", "?") in state() and "retrying" in state())
            step("second page: " + state())
        finally:
            held.close()
        # The page's back-off may have grown while the streams were held: its
        # next try can be up to half a minute off, then a whole hello.
        wait(driver, "the second page in once there is room",
             lambda: state() == "" and cell(driver, "setpoints", "quality") == "good",
             timeout=RETRY_LONGEST_S + 3 * WAIT_S)
        step("second page in once the streams closed")
        driver.close()
        driver.switch_to.window(first_tab)

        stopped = time.monotonic()
        plc.stop()
        wait(driver, "the link down",
             lambda: driver.find_element(By.ID, "link-state").text == "link down")
        step("link down shown %.1f s after the PLC stopped" % (time.monotonic() - stopped))
        # Values the PLC no longer answers for are marked so, not shown as
        # good: the page marks them at once, the tool when their block has
        # given up (at the scale of thousands of blocks, a pass of time-outs);
        # with the poll policy on, the silent station rests and the page says so.
        wait(driver, "the counter marked", lambda: re.match(
            r"^(stale(, (station resting|link down))?|link down)$", cell(driver, "counter", "quality")))
        step("counter now " + cell(driver, "counter", "quality"))
        assert not quality_cut(driver), "quality cells cut: %r" % quality_cut(driver)
        first_count = lambda table: driver.find_element(
            By.CSS_SELECTOR, "#%s tbody tr" % table).text
        wait(driver, "the give-ups counted by cause and by variable",
             lambda: re.search(r" \d+$", first_count("giveup-causes"))
             and re.search(r" \d+$", first_count("giveup-variables")))
        step("give-ups: %s; %s" % (first_count("giveup-causes"), first_count("giveup-variables")))

        # The refused stream's 503 and the refused empty field's 422 are the
        # only errors the browser may log.
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"
                  and not ("/api/stream" in entry["message"] and "503" in entry["message"])
                  and not ("/api/write" in entry["message"] and "422" in entry["message"])]
        assert not errors, "the browser logged errors: %r" % errors

        # The run ends cleanly with the view open (give-ups of the stopped PLC allowed).
        host.stop()
        assert host.proc.returncode == 0, "vexolan-host ended with %s:\n%s" % (
            host.proc.returncode, "\n".join(host.lines[-40:]))
        # With the tool gone, a write says so in words.
        driver.find_element(By.ID, "write-submit").click()
        wait(driver, "the write not sent", lambda: "does not answer" in outcome())
        assert "TypeError" not in outcome(), outcome()
        wait(driver, "the values not known", lambda: cell(driver, "counter", "quality") ==
             "not known")
        assert not quality_cut(driver), "quality cells cut: %r" % quality_cut(driver)
        step("tool gone: " + outcome())
        done = True
    finally:
        if driver is not None and not done:
            failed = os.path.splitext(args.screenshot)[0] + "-failed.png"
            driver.save_screenshot(failed)
            print("browser view: the page as it was:", failed, file=sys.stderr)
            if host is not None:
                print("vexolan-host printed:\n" + "\n".join(l[:300] for l in host.lines[-40:]),
                      file=sys.stderr)
        if driver is not None:
            driver.quit()
        if host is not None:
            host.stop()
        plc.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--variables", type=int, default=20000,
                        help="variables of the generated file (default 20000)")
    parser.add_argument("--vars", help="a variable file instead (tools/demo.vars for the demo)")
    parser.add_argument("--screenshot", help="where to save the page (default BUILD/browser-view.png)")
    args = parser.parse_args()
    if not args.screenshot:
        args.screenshot = os.path.join(args.build, "browser-view.png")
    work = tempfile.mkdtemp(prefix="vexolan-browser-")
    try:
        run(args, work)
    except AssertionError as e:
        print("browser view: FAILED:", e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("browser view: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
