"""A child process of a script test (the simulated PLC, vexolan-host) whose
output lines are collected as they come, so that a test can wait for a line
without blocking on the pipe."""

import re
import subprocess
import threading
import time

# How long a line may take before the test fails; a bound that keeps a broken
# run from hanging, not a requirement.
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
