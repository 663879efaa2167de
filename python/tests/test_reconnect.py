"""Reconnect and host time through Python: an unplugged tracker that comes
back (a power cycle, on a new terminal) is found again and samples() goes
on, with timestamps and host times that keep increasing; host_time is when
the tracker took each sample, on time.monotonic()'s clock."""

import signal
import time

import numpy as np
from conftest import opened, quorvane, wait_until


def truth_host_times(path):
    """raw device timestamp -> host_s of the simulator's truth file."""
    with open(path) as f:
        rows = f.read().split("\n")[1:-1]  # the last may be incomplete
    return {int(r.split(",")[0]): float(r.split(",")[5]) for r in rows}


def test_reconnect_is_a_property_and_its_state_has_a_name(simulator):
    with opened(simulator.port) as t:
        assert t.reconnect is True
        t.reconnect = False
        assert t.reconnect is False
        t.reconnect = True
        assert t.reconnect is True
        assert t.stream_state == "stopped"


def test_samples_go_on_across_an_unplug_and_replug(simulators, tmp_path, monkeypatch):
    link = tmp_path / "tracker"
    # One second away: long enough to see the search, short for the test.
    (sim,) = simulators(["--link", str(link), "--replug-after", "1000"])
    monkeypatch.setenv("QUORVANE_EXTRA_PORTS", str(link))
    began = time.monotonic()
    with opened(str(link)) as t:
        t.start()
        it = t.samples()
        seen = []  # (timestamp, raw_ticks, host_time, when it was handed out)

        def take():
            s = next(it)
            seen.append((s.timestamp, s.raw_ticks, s.host_time, time.monotonic()))

        for _ in range(50):
            take()
        sim.process.send_signal(signal.SIGUSR1)  # pull the plug
        wait_until(lambda: t.stream_state == "reconnecting", "the search")
        assert sim.process.stdout.readline().strip(), "the simulator printed the new path"
        # The device clock restarted at 0: the raw ticks drop once.
        while not any(b[1] < a[1] for a, b in zip(seen, seen[1:])):
            take()
        restart = next(i for i in range(1, len(seen)) if seen[i][1] < seen[i - 1][1])
        for _ in range(300):  # 3 s: the clock model's 2 s warm-up and a second more
            take()
        assert t.stream_state == "running"
        truth = truth_host_times(sim.truth_path)  # the new power-up's packets

    stamps = np.array([s[0] for s in seen], dtype=np.int64)
    host = np.array([s[2] for s in seen])
    handed = np.array([s[3] for s in seen])
    assert np.all(np.diff(stamps) > 0), "timestamps keep increasing across the reconnect"
    assert np.all(host > began) and np.all(host < handed), "taken after start, before read"
    assert host[restart] > host[restart - 1], "the tracker that came back took it later"
    # During a warm-up a sample that waited less than any before moves the
    # model; after it, host times follow the device clock.
    settled = slice(restart + 200, len(seen))
    assert np.all(np.diff(host[settled]) > 0)
    # The tracker that came back: host times within a few ms of the truth.
    errors = [abs(host[i] - truth[seen[i][1]]) for i in range(restart, len(seen))]
    assert np.median(errors) < 5e-3


def test_read_gives_host_time_and_raw_ticks(simulator):
    with opened(simulator.port) as t:
        began = time.monotonic()
        t.start()
        data = t.read(300, timeout=30)
        after = time.monotonic()
    assert data.host_time.dtype == np.float64 and data.raw_ticks.dtype == np.uint32
    assert len(data.host_time) == len(data.raw_ticks) == len(data.timestamp) == 300
    np.testing.assert_array_equal(data.raw_ticks, data.timestamp)  # no reconnect yet
    assert began < data.host_time.min() and data.host_time.max() < after
    # After the model's 2 s warm-up host time passes as the device clock does
    # (ten ticks a millisecond).
    settled = data.host_time[200:]
    np.testing.assert_allclose(
        np.diff(settled), np.diff(data.timestamp[200:].astype(np.int64)) * 1e-4, atol=1e-3
    )
    truth = truth_host_times(simulator.truth_path)
    errors = [abs(h - truth[int(r)]) for h, r in zip(data.host_time, data.raw_ticks)]
    assert np.median(errors) < 5e-3
