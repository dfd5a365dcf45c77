#!/usr/bin/python3
"""The browser view's JSON API against the real tool: vexolan-host --http
polling vexolan-plcsim on a pty, driven as a script would drive it.

  view_api_test.py --build BUILD_DIR

A write has one outcome, accepted only when all its records were; events stay
small; a write by name stays inside its variable; values round-trip (hex
numbers, decimal text, ascii refused outside ASCII); bits take JSON booleans;
a wire address past 65535 is 422; a key given twice is refused; every run has
an id of its own; a request that hides another (behind a refused header, a
length beside chunks, bare line feeds, a second Host) is answered once, ends
its connection and never reaches the PLC, and a flood of header lines is cut
off at 16 KiB.
"""

import argparse
import json
import os
import select
import socket
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from child_process import WAIT_S, Child  # noqa: E402


VARS = """\
counter  3 0   1
flags    1 0.0 8          # coils 1..8
recipe   4 200 2          # 40101..40102
code     4 40  1 hex      # 40021
label    4 44  4 ascii    # 40023..40026
offset   4 12  1 i16      # 40007
"""


class Api:
    def __init__(self, origin):
        self.origin = origin

    def get(self, path):
        with urllib.request.urlopen(self.origin + path, timeout=10) as answer:
            return json.load(answer)

    def post(self, path, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method="POST",
                                         headers={"Content-Type": "application/json",
                                                  "Origin": self.origin})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, json.load(answer)
        except urllib.error.HTTPError as refused:
            return refused.code, json.load(refused)

    def write(self, body):
        status, answer = self.post("/api/write", body)
        assert status == 202, "write %r: %d %r" % (body, status, answer)
        return answer["id"]

    def events_of(self, request):
        return [e for e in self.get("/api/events")["events"] if e.get("request") == request]

    def outcome(self, request):
        """The one event that ends the write `request`, once it is there."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            ends = [e for e in self.events_of(request) if e["type"] == "write_request"]
            if ends:
                assert len(ends) == 1, ends
                return ends[0]
            time.sleep(0.05)
        raise AssertionError("write %d never ended: %r" % (request, self.events_of(request)))

    def variable(self, name):
        for row in self.get("/api/variables")["variables"]:
            if row["name"] == name:
                return row
        raise AssertionError("no variable " + name)

    def wait_value(self, name, values):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            row = self.variable(name)
            if row["values"] == values:
                return
            time.sleep(0.05)
        raise AssertionError("%s never read %r: %r" % (name, values, self.variable(name)))

    def hello(self):
        # The stream opens with its retry time; the hello event follows, in
        # as many reads as the socket cuts it into, a character's bytes
        # perhaps in two of them: read until all of it is in, then decode.
        start = b"event: hello\ndata: "
        with urllib.request.urlopen(self.origin + "/api/stream", timeout=10) as stream:
            got = b""
            while start not in got or b"\n\n" not in got.split(start, 1)[1]:
                more = stream.read1(65536)
                assert more, "the stream ended before its hello: %r" % got
                got += more
        data = got.split(start, 1)[1].split(b"\n\n", 1)[0]
        return json.loads(data.decode())


def raw(origin, data, more=b"", most=1 << 26):
    """Sends `data`, then `more` again and again (up to `most` bytes in all)
    until the server answers or stops taking it; returns what it answered,
    whether it closed the connection and how much was sent."""
    host, port = origin[len("http://"):].split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        sent = 0
        try:
            s.sendall(data)
            sent = len(data)
            while more and sent < most and not select.select([s], [], [], 0)[0]:
                s.sendall(more)
                sent += len(more)
        except OSError:
            pass  # the server closed while we sent
        answer = b""
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        try:
            while True:
                got = s.recv(65536)
                if not got:
                    return answer, True, sent
                answer += got
        except OSError:
            return answer, True, sent


def check_hidden_requests(api):
    host = "Host: " + api.origin[len("http://"):] + "\r\n"
    body = json.dumps({"variable": "recipe", "values": [31337, 31337]})
    hidden = ("POST /api/write HTTP/1.1\r\n%sOrigin: %s\r\nContent-Type: application/json\r\n"
              "Content-Length: %d\r\n\r\n%s" % (host, api.origin, len(body), body))
    status = "GET /api/status HTTP/1.1\r\n"
    cases = [
        ("a header past 16 KiB", status + host + "X-Long: " + "a" * 17000 + "\r\n" + hidden, 431),
        ("a length beside chunks",
         "POST /api/read-once HTTP/1.1\r\n" + host +
         "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 400),
        ("a space before the colon",
         "POST /api/read-once HTTP/1.1\r\n" + host +
         "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden, 400),
        ("bare line feeds", "\n" * 20000 + hidden, 400),
        ("two Hosts", status + host + "Host: evil.example\r\n\r\n" + hidden, 400),
    ]
    for name, request, want in cases:
        answer, closed, _ = raw(api.origin, request.encode())
        assert answer.startswith(b"HTTP/1.1 %d " % want), "%s: %r" % (name, answer[:200])
        assert answer.count(b"HTTP/1.1 ") == 1 and closed, "%s: %r" % (name, answer[:300])

    # Header lines without end: the connection is refused and closed long
    # before 64 MiB have gone (what the socket buffers hold, not more), and
    # the tool answers as before.
    answer, closed, sent = raw(api.origin, (status + host).encode(),
                               more=b"X-Flood: " + b"f" * 8000 + b"\r\n")
    assert answer.startswith(b"HTTP/1.1 431 ") and closed and sent < (1 << 26), \
        (answer[:200], sent)
    assert api.get("/api/status")["run"]

    # A write after them all ends after anything they could have queued.
    end = api.outcome(api.write({"variable": "recipe", "values": [1, 2]}))
    assert end["outcome"] == "accepted", end
    texts = [e.get("text", "") for e in api.get("/api/events")["events"]]
    assert not any("31337" in t for t in texts), texts


def start_host(build, work, plc_link, extra=()):
    host = Child([os.path.join(build, "tools/host/vexolan-host"),
                  "--library", os.path.join(build, "libvexolan.so.1"),
                  "--device", plc_link, "--vars", os.path.join(work, "api.vars"),
                  "--http", "127.0.0.1:0", "--http-writes", "--silence", "0",
                  "--timeout", "1000", "--duration", "120", "--allow-giveups"] + list(extra),
                 "vexolan-host")
    origin = host.wait_for(r"browser view at (http://[\d.]+:\d+)/")[0].group(1)
    return host, Api(origin)


def check_one_outcome(api):
    # Coils 9..16 are not there: the first eight records are accepted, the
    # ninth draws exception 2, and what waited behind it is dropped.
    request = api.write({"area": 1, "address": "0.0", "values": [1] * 16})
    end = api.outcome(request)
    counts = end["recordOutcomes"]
    assert end["outcome"] == "failed", end
    assert end["records"] == 16 and sum(counts.values()) == 16, end
    assert counts.get("accepted") == 8, end
    assert end["failed"][0]["record"] == 9 and end["failed"][0]["exception"] == 2, end
    records = [e for e in api.events_of(request) if e["type"] == "write"]
    assert records and all("record" in e and "asTyped" not in e for e in records), records

    request = api.write({"variable": "flags", "values": [True, False] * 4})
    end = api.outcome(request)
    assert end["outcome"] == "accepted" and end["recordOutcomes"] == {"accepted": 8}, end
    api.wait_value("flags", [1, 0] * 4)


def check_small_events(api):
    request = api.write({"area": 4, "address": "2000", "values": list(range(2000))})
    end = api.outcome(request)
    assert end["outcome"] == "accepted", end
    hello = api.hello()
    biggest = max(len(json.dumps(e)) for e in hello["events"])
    assert biggest < 2048, "an event of %d bytes" % biggest


def check_fit_and_round_trip(api):
    for body, why in [({"variable": "recipe", "values": [1, 2, 3]}, "holds 2 words"),
                      ({"variable": "label", "values": ["ABCDEFGHI"]}, "does not fit"),
                      ({"variable": "label", "values": ["A\u20ac"]}, "outside ASCII"),
                      ({"area": 4, "address": "51070", "values": [1]}, "wire address"),
                      ({"variable": "recipe", "values": [True, False]}, None)]:
        status, answer = api.post("/api/write", body)
        expected = 400 if why is None else 422
        assert status == expected and (why is None or why in answer["error"]), (body, answer)
    status, answer = api.post("/api/write", b'{"variable":"recipe","values":[1],"values":[2]}')
    assert status == 400 and "twice" in answer["error"], answer

    # What the API gives, it takes back unchanged.
    api.wait_value("code", [31])
    assert api.outcome(api.write({"variable": "code", "values": [31]}))["outcome"] == "accepted"
    row = api.variable("code")
    assert row["values"] == [31] and row["raw"] == [31], row
    assert api.outcome(api.write({"variable": "offset", "values": ["010"]}))["outcome"] == \
        "accepted"
    api.wait_value("offset", [10])
    assert api.outcome(api.write({"variable": "label", "values": ["HI"]}))["outcome"] == \
        "accepted"
    api.wait_value("label", ["HI"])
    # A fraction is echoed as typed: the shortest text of the same double.
    end = api.outcome(api.write({"area": 4, "address": "60", "type": "f32",
                                 "values": [3.14159]}))
    assert end["outcome"] == "accepted" and " 3.14159 " in end["asTyped"], end


def run(build, work):
    with open(os.path.join(work, "api.vars"), "w") as f:
        f.write(VARS)
    plc_link = os.path.join(work, "plc")
    plc = Child([os.path.join(build, "tools/plcsim/vexolan-plcsim"), "--pty", plc_link,
                 "--set", "hr:40021=0x1F", "--set", "hr:40023=0x5858", "--set", "hr:40024=0x5858",
                 "--holes", "coil:9-16"], "vexolan-plcsim")
    hosts = []
    try:
        plc.wait_for(r"^ready$")
        host, api = start_host(build, work, plc_link)
        hosts.append(host)
        first_run = api.get("/api/status")["run"]
        assert api.get("/api/variables")["run"] == first_run
        check_hidden_requests(api)
        check_one_outcome(api)
        check_small_events(api)
        check_fit_and_round_trip(api)
        host.stop()

        # A restart is another run, whatever the numbers it starts again from.
        host, api = start_host(build, work, plc_link)
        hosts.append(host)
        assert api.get("/api/status")["run"] != first_run
        assert api.hello()["run"] != first_run
        host.stop()

        # A write to a station that does not answer says so in its outcome.
        host, api = start_host(build, work, plc_link, ["--multi-station", "--timeout", "200"])
        hosts.append(host)
        end = api.outcome(api.write({"area": 4, "address": "0", "station": 9, "values": [1]}))
        assert end["outcome"] == "given up" and "(no answer)" in end["text"] and \
            end["failed"][0].get("cause") == "no answer", end
    finally:
        for h in hosts:
            h.stop()
        plc.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vexolan-api-") as work:
        run(os.path.abspath(args.build), work)
    print("browser view API: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
