"""Importing the module: an interpreter without numpy is told so at once,
and the numpy set-up is done by then, so first reads in two threads cannot
deadlock in it. Both run in a fresh interpreter: the module is imported
there for the first time."""

import os
import re
import subprocess
import sys

import pytest
from conftest import python_env


def run_python(code, *args):
    """Runs code in a fresh interpreter; a hang fails instead of holding the run."""
    try:
        return subprocess.run(
            [sys.executable, "-c", code, *args],
            env=python_env(),
            capture_output=True,
            text=True,
            timeout=240,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the interpreter hung: {e.stderr}")


def test_without_numpy_the_import_fails_naming_both_interpreters():
    result = run_python("import sys; sys.modules['numpy'] = None; import quorvane")
    assert result.returncode != 0
    error = result.stderr.strip().splitlines()[-1]
    assert error.startswith("ImportError: quorvane needs numpy, which this interpreter"), error
    assert f"({sys.executable})" in error
    built_for = re.search(r"The module was built for (.+?); ", error)[1]
    assert os.path.isfile(built_for)
    if os.path.samefile(built_for, sys.executable):
        assert "install numpy for it" in error
    else:
        assert "run it with that interpreter" in error


FIRST_READS = """
import sys
import threading

import quorvane

tracker = quorvane.Tracker(sys.argv[1])
for attempt in range(3):
    try:
        tracker.open()
        break
    except quorvane.TrackerError as e:
        if e.code != quorvane.ErrorCode.NO_REPLY or attempt == 2:
            raise
tracker.start()
both = threading.Barrier(2)
counts = []


def first_read():
    both.wait()
    counts.append(len(tracker.read(1, timeout=60).timestamp))


threads = [threading.Thread(target=first_read) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
tracker.close()
print(counts)
"""


def test_two_threads_making_their_first_read_at_once_both_get_samples(simulator):
    result = run_python(FIRST_READS, simulator.port)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[1, 1]"
