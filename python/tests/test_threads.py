"""Several threads reading at once, one tracker or several: no deadlock (the
first reads meet in the module's set-up), and every sample goes to exactly
one thread. The readers run in a process of their own (thread_readers.py)
so that a deadlock fails instead of hanging the tests."""

import json
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import python_env

READERS = Path(__file__).with_name("thread_readers.py")


@pytest.mark.parametrize(
    "trackers, per_tracker",
    [(1, 2), (1, 8), (3, 1), (3, 2)],
    ids=["2 threads, 1 tracker", "8 threads, 1 tracker", "3 trackers", "3 trackers, 2 threads each"],
)
def test_threads_reading_at_once_share_every_sample_exactly_once(simulators, trackers, per_tracker):
    sims = simulators(*[["--id", f"T{k}"] for k in range(trackers)])
    wanted = 150
    try:
        run = subprocess.run(
            [sys.executable, str(READERS), str(per_tracker), str(wanted), *(s.port for s in sims)],
            env=python_env(),
            capture_output=True,
            text=True,
            timeout=150,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the readers hang (deadlock?):\n{e.stderr}")
    assert run.returncode == 0, f"the readers failed or hung:\n{run.stderr}"
    result = json.loads(run.stdout)
    assert result["errors"] == []
    for sim, threads in zip(sims, result["stamps"]):
        for stamps in threads:
            assert stamps == sorted(stamps), "a thread got samples out of order"
        taken = sorted(s for stamps in threads for s in stamps)
        assert len(taken) >= wanted
        truth = list(sim.truth())
        start = truth.index(taken[0])
        # Nothing repeated, nothing lost between the first and the last.
        assert taken == truth[start : start + len(taken)], sim.port
