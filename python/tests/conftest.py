"""Fixtures: the built module and simulated trackers on pseudo-terminals.

The module comes from QUORVANE_PYTHON_DIR (default build/python), the
programs from QUORVANE_BIN (default build/bin).
"""

import contextlib
import csv
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "bin"))
sys.path.insert(0, os.environ.get("QUORVANE_PYTHON_DIR", str(ROOT / "build" / "python")))

import quorvane  # noqa: E402  (found through the path above)


class Simulator:
    """A tracker_sim process; port is its device path."""

    def __init__(self, args, truth_path):
        self.truth_path = truth_path
        self.process = subprocess.Popen(
            [str(BIN / "tracker_sim"), "--truth", str(truth_path), *args],
            stdout=subprocess.PIPE,
            text=True,
        )
        # The first line is the device path; EOF when the simulator failed.
        self.port = self.process.stdout.readline().strip()
        if not self.port:
            self.process.wait()
            raise RuntimeError(f"tracker_sim {' '.join(args)} did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)  # a paused one too
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()

    def pause(self):
        """Freezes the simulator: nothing more leaves it until resume()."""
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def unplug(self):
        """Kills the simulator: its terminal hangs up as if unplugged."""
        self.process.kill()
        self.process.wait()

    def sent(self):
        """Timestamps of the packets sent so far, in order (the simulator
        writes its truth as it goes)."""
        with open(self.truth_path) as f:
            lines = f.read().split("\n")[1:-1]  # the last may be incomplete
        return [int(line.split(",", 1)[0]) for line in lines]

    def truth(self):
        """Ends the simulator; the true Q_SW of every packet sent, by timestamp."""
        self.stop()
        with open(self.truth_path, newline="") as f:
            return {
                int(row["timestamp"]): np.array(
                    [float(row[k]) for k in ("qw", "qx", "qy", "qz")]
                )
                for row in csv.DictReader(f)
            }


@pytest.fixture
def simulators(tmp_path, monkeypatch):
    """Starts simulators by their option lists; discovery sees exactly them."""
    started = []
    # Attached hardware stays out of discovery.
    (tmp_path / "sysfs" / "class" / "tty").mkdir(parents=True)
    monkeypatch.setenv("QUORVANE_SYSFS_ROOT", str(tmp_path / "sysfs"))

    def start(*option_lists):
        for args in option_lists:
            started.append(Simulator(list(args), tmp_path / f"truth{len(started)}.csv"))
        monkeypatch.setenv("QUORVANE_EXTRA_PORTS", ",".join(s.port for s in started))
        return started[-len(option_lists):]

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def simulator(simulators):
    """One simulated tracker, still in a tilted pose, in a field without the
    iron distortions a magnetometer calibration would remove: the host's
    heading can be held against the truth."""
    return simulators(
        [
            "--motion", "still",
            "--orientation", "0.8,0.3,-0.4,0.33",
            "--soft-iron", "1,0,0,0,1,0,0,0,1",
            "--hard-iron", "0,0,0",
        ]
    )[0]


def wait_until(condition, what, timeout=60):
    """Waits for an event that has no notification of its own, polling;
    the generous timeout only turns a fault into a failure."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)


def unread_before_stop(sim, tracker):
    """Holds the simulator until the tracker has taken in every packet it
    was sent (its stream stalls), then lets it go on. Returns the truth's
    last timestamp then: the packets up to it are in the tracker, except
    what was still in the simulator's transmitter."""
    sim.pause()
    try:
        wait_until(lambda: tracker.stream_state == "stalled", "the stream to stall")
        return sim.sent()[-1]
    finally:
        sim.resume()


def check_tail(stamps, truth, sent_before_stop):
    """stamps, handed out from a running stream through its stop: the
    simulator's packets from the first handed out to the last, each once and
    in order, reaching at least what was sent before the stop (but for the
    one packet a 64-byte transmitter can still hold)."""
    assert stamps, "nothing was handed out"
    start = truth.index(stamps[0])
    assert stamps == truth[start : start + len(stamps)], "lost, repeated or out of order"
    left_behind = [s for s in truth if stamps[-1] < s <= sent_before_stop]
    assert len(left_behind) <= 1, f"{len(left_behind)} samples sent before the stop stayed behind"


def python_env():
    """The environment for a Python subprocess that imports the module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in (str(Path(quorvane.__file__).parent), env.get("PYTHONPATH")) if p
    )
    return env


def angle_degrees(q, r):
    """Angle between two orientations given as quaternions (either sign)."""
    q = np.asarray(q, dtype=float) / np.linalg.norm(q)
    r = np.asarray(r, dtype=float) / np.linalg.norm(r)
    return np.degrees(2 * np.arccos(min(1.0, abs(float(np.dot(q, r))))))


@contextlib.contextmanager
def opened(port, **options):
    """An open Tracker, closed at the end. The identification reply has a
    short window that a heavily loaded machine can miss, so tests whose
    subject is not the opening allow a few tries."""
    tracker = quorvane.Tracker(port, **options)
    for attempt in range(3):
        try:
            tracker.open()
            break
        except quorvane.TrackerError as e:
            if e.code != quorvane.ErrorCode.NO_REPLY or attempt == 2:
                raise
    try:
        yield tracker
    finally:
        tracker.close()
