"""Recording from Python and reading recordings back: Recorder and
Tracker.record against simulated trackers, load() and iter_chunks(), gaps,
files cut short, bad files and write errors."""

import _thread
import signal
import subprocess
import threading

import numpy as np
import pytest
from conftest import opened, quorvane, wait_until

SAMPLE_FIELDS = ("timestamp", "acc", "gyr", "mag", "quat", "temperature", "host_time", "raw_ticks")


def concatenate(chunks):
    """Samples tuples read one after another, as one of numpy arrays."""
    return {f: np.concatenate([getattr(c, f) for c in chunks]) for f in SAMPLE_FIELDS}


def read_until(tracker, count):
    """Reads until at least count samples came; the list of Samples read."""
    got, total = [], 0
    while total < count:
        chunk = tracker.read(count - total, timeout=30)
        assert len(chunk.timestamp), "the stream stopped delivering"
        got.append(chunk)
        total += len(chunk.timestamp)
    return got


def contiguous_in_truth(stamps, truth):
    """The recorded timestamps are a run of the simulator's packets: none
    lost, repeated or out of order."""
    stamps = [int(s) for s in stamps]
    start = truth.index(stamps[0])
    return stamps == truth[start : start + len(stamps)]


@pytest.mark.parametrize("extension", ["mcap", "csv"])
def test_the_recording_holds_exactly_the_samples_the_stream_delivered(
    simulator, tmp_path, extension
):
    path = tmp_path / f"session.{extension}"
    with opened(simulator.port, ring=4000) as t:
        calibration = t.calibration
        frequency = t.frequency
        # A stopped tracker: the recorder starts it and stops it at the end,
        # so every sample up to the stop is in the file.
        with quorvane.Recorder(t, str(path)) as r:
            assert r.recording
            assert t.stream_state != "stopped"
            read = read_until(t, 150)
        assert t.stream_state == "stopped"
        read.append(t.read(10000, timeout=0))  # what arrived before the stop
    assert not r.recording and r.error is None
    assert r.files == [str(path)]

    recordings = quorvane.load(str(path))
    assert list(recordings) == ["QV00001"]
    got = recordings["QV00001"]
    expected = concatenate(read)
    assert r.samples == len(got.timestamp) == len(expected["timestamp"])
    for field in SAMPLE_FIELDS:
        np.testing.assert_array_equal(getattr(got, field), expected[field], err_msg=field)
    assert contiguous_in_truth(got.timestamp, [int(s) for s in simulator.truth()])
    assert r.gaps == 0
    # The device clock counted on, and the system clock's stamps, increase.
    assert np.all(np.diff(got.ticks.astype(np.int64)) > 0)
    assert np.all(np.diff(got.system_time) > 0)

    meta = got.meta
    assert (meta["id"], meta["port"], meta["file"]) == ("QV00001", simulator.port, str(path))
    assert meta["config"]["frequency"] == frequency
    assert meta["orientation"] and not meta["raw"] and not meta["truncated"]
    assert meta["filter_profile"] == "standard"
    for name, value in calibration.items():
        np.testing.assert_array_equal(meta["calibration"][name], value, err_msg=name)


def test_record_for_seconds_returns_the_finished_recording_and_chunks_add_up_to_it(
    simulators, tmp_path
):
    sim_a, sim_b = simulators(["--id", "RA"], ["--id", "RB", "--motion", "still"])
    path = tmp_path / "two.mcap"
    with opened(sim_a.port) as a, opened(sim_b.port) as b:
        r = a.record(str(path), seconds=0.5)
        assert not r.recording and r.samples > 0
        assert a.stream_state == "stopped", "record() leaves the tracker as it found it"
        # Two trackers into one file; b already streams and goes on doing so.
        b.start()
        with quorvane.Recorder([a, b], str(path)) as both:
            read_until(b, 60)
            assert both.wait(timeout=0) is False
        assert b.stream_state != "stopped"
        assert a.stream_state == "stopped"

    whole = quorvane.load(str(path))
    assert sorted(whole) == ["RA", "RB"]
    assert sum(len(rec.timestamp) for rec in whole.values()) == both.samples
    assert whole["RB"].meta["calibration"] is None, "a streaming tracker takes no device command"
    assert whole["RA"].meta["calibration"] is not None

    chunks = list(quorvane.iter_chunks(str(path), samples=37))
    assert all(sum(len(c.timestamp) for c in chunk.values()) <= 37 for chunk in chunks)
    for tracker, rec in whole.items():
        parts = [chunk[tracker] for chunk in chunks if tracker in chunk]
        for field in SAMPLE_FIELDS + ("ticks", "reconnects", "system_time"):
            joined = np.concatenate([getattr(p, field) for p in parts])
            np.testing.assert_array_equal(joined, getattr(rec, field), err_msg=field)


def test_gaps_count_the_packets_the_line_lost(simulators, tmp_path):
    # Every 25th packet loses a byte, and the library refuses it.
    (sim,) = simulators(["--fault-drop-byte-every", "25"])
    path = tmp_path / "gaps.csv"
    with opened(sim.port) as t:
        with t.record(str(path)) as r:
            t.start()
            read_until(t, 200)
    got = quorvane.load(str(path))["QV00001"].timestamp.tolist()
    truth = [int(s) for s in sim.truth()]
    sent = truth[truth.index(got[0]) : truth.index(got[-1]) + 1]
    lost = sorted(set(sent) - set(got))
    runs = sum(1 for i, s in enumerate(lost) if i == 0 or sent.index(s) != sent.index(lost[i - 1]) + 1)
    assert runs > 0
    assert (r.gaps, r.missing) == (runs, len(lost))


def test_the_recording_ends_with_the_stream_and_keeps_what_came(simulator, tmp_path):
    path = tmp_path / "ended.mcap"
    with opened(simulator.port) as t:
        with quorvane.Recorder(t, str(path)) as r:
            read_until(t, 30)
            t.close()  # by Python, while the recorder records
            assert r.wait(timeout=60)
            assert not r.recording
    assert r.error is None
    assert len(quorvane.load(str(path))["QV00001"].timestamp) == r.samples >= 30


def test_ctrl_c_ends_a_timed_recording_with_a_complete_file(simulator, tmp_path):
    path = tmp_path / "interrupted.mcap"

    def interrupt_once_recording():
        wait_until(lambda: path.exists(), "the recording to begin")
        _thread.interrupt_main()

    # A test runner started in the background inherits SIGINT ignored,
    # and an ignored signal is never raised in Python: handle it here.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with opened(simulator.port) as t:
            interrupter = threading.Thread(target=interrupt_once_recording)
            interrupter.start()
            with pytest.raises(KeyboardInterrupt):
                t.record(str(path), seconds=600)  # bounded: a missed Ctrl-C fails the run
            interrupter.join()
            assert t.stream_state == "stopped"
    finally:
        signal.signal(signal.SIGINT, previous)
    assert not quorvane.load(str(path))["QV00001"].meta["truncated"]


def test_a_file_cut_short_yields_every_complete_sample_before_the_cut(simulator, tmp_path):
    path = tmp_path / "whole.mcap"
    with opened(simulator.port) as t:
        t.record(str(path), seconds=1.0)
    whole = quorvane.load(str(path))["QV00001"]
    data = path.read_bytes()
    for fraction in (0.3, 0.6):
        cut = tmp_path / f"cut{fraction}.mcap"
        cut.write_bytes(data[: int(len(data) * fraction)])
        part = quorvane.load(str(cut))["QV00001"]
        assert part.meta["truncated"]
        n = len(part.timestamp)
        assert 0 < n < len(whole.timestamp)
        for field in SAMPLE_FIELDS:
            np.testing.assert_array_equal(getattr(part, field), getattr(whole, field)[:n])
        chunked = sum(len(c["QV00001"].timestamp) for c in quorvane.iter_chunks(str(cut)))
        assert chunked == n


def test_bad_files_raise_recording_error_naming_the_file(tmp_path):
    png = tmp_path / "picture.mcap"
    png.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(100))
    empty = tmp_path / "empty.mcap"
    empty.write_bytes(b"")
    no_columns = tmp_path / "other.csv"
    no_columns.write_text("a,b,c\n1,2,3\n")
    cases = [png, empty, no_columns, tmp_path / "missing.mcap", tmp_path]
    for path in cases:
        for read in (quorvane.load, lambda p: next(quorvane.iter_chunks(p))):
            with pytest.raises(quorvane.RecordingError, match=str(path)):
                read(str(path))
    assert issubclass(quorvane.RecordingError, OSError)


def test_a_recorder_refuses_what_it_cannot_record(simulator, tmp_path):
    tracker = quorvane.Tracker(simulator.port)
    path = tmp_path / "never.mcap"
    with pytest.raises(quorvane.TrackerError) as raised:
        quorvane.Recorder(tracker, str(path)).start()
    assert raised.value.code == quorvane.ErrorCode.NOT_OPEN
    assert not path.exists(), "no file for a recording that could not start"
    for trackers in ([], [tracker, tracker], "QV00001"):
        with pytest.raises(ValueError):
            quorvane.Recorder(trackers, str(path))
    with pytest.raises(ValueError, match="format"):
        quorvane.Recorder(tracker, str(path), format="bag")
    with opened(simulator.port) as t:
        for bad in (tmp_path / "no" / "such" / "folder.mcap", tmp_path / "unknown.ext"):
            with pytest.raises(quorvane.RecordingError, match=str(bad)):
                t.record(str(bad))
        assert t.stream_state == "stopped"


@pytest.fixture
def small_disk(tmp_path):
    """A folder on a file system of 64 KiB, which a recording soon fills."""
    folder = tmp_path / "small"
    folder.mkdir()
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], capture_output=True
    )
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a small file system here: {mounted.stderr.decode().strip()}")
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


def test_a_full_disk_ends_the_recording_and_keeps_what_was_written(simulator, small_disk):
    with opened(simulator.port) as t:
        # Full from the first byte: nothing starts, the tracker stays stopped.
        with pytest.raises(quorvane.RecordingError, match="/dev/full"):
            t.record("/dev/full", format="csv")
        assert t.stream_state == "stopped"

        path = small_disk / "long.csv"
        r = t.record(str(path))
        assert r.wait(timeout=120), "the recording did not end at the write error"
        assert str(path) in r.error and "No space left" in r.error
        with pytest.raises(quorvane.RecordingError, match=str(path)):
            r.stop()
        assert not r.recording
        assert t.stream_state == "stopped"
    kept = quorvane.load(str(path))["QV00001"]
    assert 0 < len(kept.timestamp) <= r.samples
