#!/usr/bin/env python3
"""No process of scripts/test's lanes stays stopped once the script is gone.

lanes_test.py LANES_LIB runs lanes_driver.sh (the lanes of
scripts/lib/lanes.sh with stand-ins for ninja and its jobs) and ends it in
two ways: killed outright (SIGKILL) while its lanes are stopped for a test
stage, and interrupted (SIGINT to its process group, as Ctrl-C sends it)
while it is stopping them. Within 5 s of either, no process of the lanes
may be stopped, every one must have ended, and so must the guard; a
process beside the lanes and a stopped process outside them stay as they
were."""

import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 5.0


def stat(pid):
    """(state, parent, process group, session, start time), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            line = f.read()
    except OSError:
        return None
    fields = line[line.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), fields[19]


def alive(pid, start):
    s = stat(pid)
    return s is not None and s[4] == start and s[0] != "Z"


def stopped(pid, start):
    s = stat(pid)
    return s is not None and s[4] == start and s[0] in "Tt"


def leads_group_below(pid, driver):
    """pid leads a process group and is no child of the driver (whose
    children leading groups are the lanes)."""
    s = stat(pid)
    return s is not None and s[2] == pid and s[1] != driver


def carrying(mark):
    """{pid: start} of every process whose environment holds mark."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        s = stat(name)
        if mark in env and s is not None and s[0] != "Z":
            found[int(name)] = s[4]
    return found


class Run:
    """One run of the driver, in a process group of its own."""

    def __init__(self, lib, work):
        run = uuid.uuid4().hex
        self.mark = f"LANES_TEST_RUN={run}".encode()
        env = dict(os.environ, LANES_TEST_RUN=run)
        env.pop("KESTRUNE_LANE", None)
        self.proc = subprocess.Popen(
            [os.path.join(HERE, "lanes_driver.sh"), lib, work],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env,
            process_group=0)
        self.pid = self.proc.pid
        self.session = os.getsid(0)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stdout, selectors.EVENT_READ)
        self.buffer = b""
        self.lines = []
        self.bystander = None
        self.guard = None

    def read(self, timeout):
        """Reads what the driver printed; returns False at its end."""
        if not self.selector.select(timeout):
            return True
        chunk = os.read(self.proc.stdout.fileno(), 4096)
        if not chunk:
            self.selector.unregister(self.proc.stdout)
            return False
        self.buffer += chunk
        *done, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode() for line in done]
        return True

    def wait_for(self, word, timeout=60):
        deadline = time.monotonic() + timeout
        while not any(line.split()[0] == word for line in self.lines):
            if time.monotonic() > deadline or not self.read(0.2):
                raise AssertionError(f"the driver never printed {word!r}: {self.lines}")
        line = next(line for line in self.lines if line.split()[0] == word)
        return line.split()[1:]

    def reach(self, word):
        """Waits until the driver prints word; returns the lanes then."""
        if self.bystander is None:
            pid = int(self.wait_for("bystander")[0])
            self.bystander = (pid, stat(pid)[4])
        self.wait_for(word)
        return self.lanes()

    def lanes(self):
        """{pid: start} of the lanes' processes: those started from the
        driver in its session but outside its process group, apart from
        the bystander. The guard is the one in a session of its own."""
        found = carrying(self.mark)
        for pid, start in list(found.items()):
            s = stat(pid)
            if s is not None and s[3] == pid and s[3] != self.session:
                self.guard = self.guard or (pid, start)
            bystander = self.bystander and self.bystander[0]
            if s is None or s[3] != self.session or s[2] == self.pid or pid == bystander:
                del found[pid]
        return found

    def clean_up(self):
        for pid, start in self.lanes().items():
            if alive(pid, start):
                os.kill(pid, signal.SIGKILL)
        for pid, start in filter(None, [self.bystander, self.guard]):
            if alive(pid, start):
                os.kill(pid, signal.SIGKILL)
        # The driver's group, only while the driver is not yet reaped (so
        # that its id is no other group's).
        if self.proc.returncode is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()


def check_after(run, ended_at, outsider, seen, failures, case):
    """Within LIMIT of ended_at: no lane process stopped, none left, the
    guard gone; the bystander runs and the outsider is still stopped."""
    last = None
    while time.monotonic() < ended_at + LIMIT:
        now = {**seen, **run.lanes()}
        left = {pid: start for pid, start in now.items() if alive(pid, start)}
        halted = [pid for pid, start in left.items() if stopped(pid, start)]
        guard_left = run.guard is not None and alive(*run.guard)
        last = (halted, left, guard_left)
        if not left and not guard_left:
            break
        time.sleep(0.1)
    halted, left, guard_left = last
    if halted:
        failures.append(f"{case}: lane processes still stopped after {LIMIT} s: {sorted(halted)}")
    if left:
        failures.append(f"{case}: lane processes still running after {LIMIT} s: {sorted(left)}")
    if guard_left:
        failures.append(f"{case}: the guard {run.guard[0]} outlived the script by {LIMIT} s")
    if not alive(*run.bystander) or stopped(*run.bystander):
        failures.append(f"{case}: the process beside the lanes was ended or stopped")
    if not stopped(*outsider):
        failures.append(f"{case}: a stopped process outside the lanes was resumed or ended")


def killed_in_stage(lib, work, outsider, failures):
    run = Run(lib, work)
    try:
        seen = run.reach("paused")
        # Two lanes of a ninja and its jobs, each job with a child now and then.
        if len(seen) < 2 * (1 + 1 + 4):
            failures.append(f"killed in a stage: only {len(seen)} lane processes")
        running = [pid for pid, start in seen.items() if not stopped(pid, start)]
        if running:
            failures.append(f"killed in a stage: lane processes not stopped in the stage: {running}")
        if run.guard is None:
            failures.append("killed in a stage: no guard in a session of its own")
        os.kill(run.pid, signal.SIGKILL)
        check_after(run, time.monotonic(), outsider, seen, failures, "killed in a stage")
    finally:
        run.clean_up()


def interrupted_while_stopping(lib, work, outsider, failures):
    """Returns False when the walk ended before the interrupt came."""
    run = Run(lib, work)
    try:
        seen = run.reach("pausing")
        # The jobs (groups of their own below a stand-in ninja) are stopped
        # deep in the walk; the interrupt comes once one of them is.
        jobs = {pid: start for pid, start in seen.items() if leads_group_below(pid, run.pid)}
        deadline = time.monotonic() + 30
        while not any(stopped(*job) for job in jobs.items()):
            if time.monotonic() > deadline:
                failures.append("interrupted: the lanes' jobs were never stopped")
                return True
        os.killpg(run.pid, signal.SIGINT)
        ended_at = time.monotonic()
        while run.read(1) and time.monotonic() < ended_at + 10:
            pass
        if "paused" in run.lines:
            return False
        if run.proc.wait() == 0:
            failures.append("interrupted: the driver did not fail")
        check_after(run, ended_at, outsider, seen, failures, "interrupted while stopping")
        return True
    finally:
        run.clean_up()


def main():
    lib = os.path.abspath(sys.argv[1])
    failures = []
    outsider_proc = subprocess.Popen(["sleep", "300"])
    try:
        os.kill(outsider_proc.pid, signal.SIGSTOP)
        while not stopped(outsider_proc.pid, stat(outsider_proc.pid)[4]):
            time.sleep(0.01)
        outsider = (outsider_proc.pid, stat(outsider_proc.pid)[4])
        with tempfile.TemporaryDirectory() as work:
            killed_in_stage(lib, work, outsider, failures)
            # The interrupt must come while the walk is under way; the
            # walk is short, so a run where it came after is tried again.
            for _ in range(5):
                if interrupted_while_stopping(lib, work, outsider, failures):
                    break
            else:
                failures.append("interrupted: the interrupt never came during the walk in 5 runs")
    finally:
        outsider_proc.kill()
        outsider_proc.wait()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
