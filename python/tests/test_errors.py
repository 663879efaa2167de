"""The library's failures as Python exceptions: TrackerError (a RuntimeError)
with the library's message and reason (code, reason), ValueError for invalid
arguments; bad input changes nothing."""

import math
import os
import re

import numpy as np
import pytest
from conftest import opened, quorvane, wait_until

ErrorCode = quorvane.ErrorCode


def test_tracker_error_is_a_runtime_error():
    assert issubclass(quorvane.TrackerError, RuntimeError)


def test_a_failing_discovery_raises_the_librarys_message_and_reason(monkeypatch, tmp_path):
    monkeypatch.setenv("QUORVANE_SYSFS_ROOT", str(tmp_path / "missing"))
    for attempt in (quorvane.list_trackers, lambda: quorvane.Tracker().open()):
        with pytest.raises(quorvane.TrackerError, match="Can't read the list of serial devices") as e:
            attempt()
        assert "missing" in str(e.value)
        assert (e.value.code, e.value.reason) == (ErrorCode.IO, "input/output error")


@pytest.fixture
def silent_port():
    """A serial port on which nothing ever answers."""
    controller, device = os.openpty()
    yield os.ttyname(device)
    os.close(device)
    os.close(controller)


def test_a_failed_open_raises_the_librarys_reason_and_leaves_the_tracker_closed(
    simulator, silent_port, tmp_path
):
    missing = str(tmp_path / "ttyNothing")
    cases = [
        (missing, ErrorCode.NOT_FOUND, "not found", "no such device"),
        (silent_port, ErrorCode.NO_REPLY, "no reply", "no reply"),
        ("/dev/null", ErrorCode.IO, "input/output error", "not a serial port"),
    ]
    with opened(simulator.port):
        cases.append((simulator.port, ErrorCode.BUSY, "in use by another program", "in use"))
        for port, code, reason, words in cases:
            t = quorvane.Tracker(port)
            with pytest.raises(quorvane.TrackerError, match=words) as e:
                t.open()
            assert port in str(e.value)
            assert (e.value.code, e.value.reason) == (code, reason), port
            with pytest.raises(quorvane.TrackerError, match="No Fenlarker open"):
                t.id


CLOSED_TRACKER_CALLS = {
    "start": lambda t: t.start(),
    "stop": lambda t: t.stop(),
    "id": lambda t: t.id,
    "frequency": lambda t: t.frequency,
    "set channels": lambda t: setattr(t, "channels", 0x3FF),
    "calibration": lambda t: t.calibration,
    "ka": lambda t: t.ka,
    "jitter_reduction off": lambda t: setattr(t, "jitter_reduction", False),
    "boresight": lambda t: t.boresight("heading"),
    "save_settings": lambda t: t.save_settings(),
}


@pytest.mark.parametrize("call", CLOSED_TRACKER_CALLS.values(), ids=CLOSED_TRACKER_CALLS.keys())
def test_a_closed_tracker_raises_the_librarys_message_and_what_to_do(call):
    with pytest.raises(
        quorvane.TrackerError, match=r"^No Fenlarker open: the tracker is not open: call open\(\) first$"
    ) as e:
        call(quorvane.Tracker("/dev/null"))
    assert (e.value.code, e.value.reason) == (ErrorCode.NOT_OPEN, "not open")


NOT_OPEN = (ErrorCode.NOT_OPEN, r"^the tracker is not open: call open\(\) first$")
NOT_STARTED = (ErrorCode.NOT_STARTED, r"^the tracker is not started: call start\(\) first$")


def test_reading_a_tracker_that_cannot_stream_says_what_to_do(simulator):
    def check(t, expected):
        code, message = expected
        for read in (lambda: t.read(10, timeout=60), lambda: next(t.samples())):
            with pytest.raises(quorvane.TrackerError, match=message) as e:
                read()
            assert e.value.code == code

    t = quorvane.Tracker(simulator.port)
    check(t, NOT_OPEN)
    with opened(simulator.port) as t:
        check(t, NOT_STARTED)
        t.start()
        last = t.read(5, timeout=30).timestamp[-1]
        # Samples arrive that nothing reads before the stop.
        wait_until(lambda: len([s for s in simulator.sent() if s > last]) >= 5, "5 unread samples")
        t.stop()
        # What arrived before the stop is handed out at once, then the stream ends.
        t.read(10**6, timeout=60)
        assert len(t.read(10, timeout=60).timestamp) == 0
        assert list(t.samples()) == []
    check(t, NOT_OPEN)


DEVICE_COMMANDS = {
    "set frequency": lambda t: setattr(t, "frequency", 50),
    "calibration": lambda t: t.calibration,
    "set kg": lambda t: setattr(t, "kg", np.eye(3)),
    "km_enabled": lambda t: t.km_enabled,
    "save_settings": lambda t: t.save_settings(),
}


def test_device_commands_on_a_started_tracker_raise_and_the_stream_goes_on(simulator):
    with opened(simulator.port) as t:
        t.start()
        before = t.read(10, timeout=30)
        for name, call in DEVICE_COMMANDS.items():
            with pytest.raises(quorvane.TrackerError, match="the tracker is started; stop it") as e:
                call(t)
            assert e.value.code == ErrorCode.STARTED, name
        after = t.read(10, timeout=30)
        t.stop()
        assert t.frequency == 100
    stamps = np.concatenate([before.timestamp, after.timestamp]).astype(np.int64)
    np.testing.assert_array_equal(np.diff(stamps), 100)


BAD_SETTINGS = [
    ("frequency", 2048, "frequency must be 0..2047"),
    ("frequency", -1, "frequency must be 0..2047"),
    ("mag_divider", 8, "mag_divider must be 0..7"),
    ("channels", 0x800, "channels must be 0..2047"),
    ("filter_profile", "fast", "'standard' or 'robust', not 'fast'"),
    ("jitter_params", (math.nan, 0.01, 0.7), "alpha is not a finite number"),
    ("jitter_params", (0.9, 0.01, 0.0), "c must not be 0"),
    ("ka", np.eye(2), r"ka must have shape \(3, 3\), not \(2, 2\)"),
    ("km", "not numbers", "km must be an array of numbers"),
    ("calibration", {"Gb": [0, 0, 0], "Xb": [0, 0, 0]}, "unknown calibration field 'Xb'"),
    ("calibration", {"Gb": [0, 0, 0], "AR": np.eye(4)}, r"AR must have shape \(3, 3\)"),
]


def settings(t):
    return (
        t.frequency,
        t.mag_divider,
        t.channels,
        t.filter_profile,
        t.jitter_params,
        t.ka.tolist(),
        t.km.tolist(),
        {k: v.tolist() for k, v in t.calibration.items()},
    )


def test_invalid_settings_raise_value_error_and_change_nothing(simulator):
    with opened(simulator.port) as t:
        before = settings(t)
        for name, value, message in BAD_SETTINGS:
            with pytest.raises(ValueError, match=message):
                setattr(t, name, value)
        with pytest.raises(ValueError, match="boresight mode must be"):
            t.boresight("sideways")
        with pytest.raises(ValueError, match="n must not be negative"):
            t.read(-1)
        assert settings(t) == before


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: quorvane.Tracker(ring=1), "ring must be 2..65535"),
        (lambda: quorvane.Tracker(ring=65536), "ring must be 2..65535"),
        (lambda: quorvane.OrientationFilter("fast"), "'standard' or 'robust', not 'fast'"),
        (lambda: quorvane.euler(np.zeros((5, 3))), r"shape \(\.\.\., 4\)"),
    ],
)
def test_invalid_construction_raises_value_error(make, message):
    with pytest.raises(ValueError, match=message):
        make()
