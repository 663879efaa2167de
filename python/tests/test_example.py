"""examples/record.py against a simulated tracker, on an interpreter without
matplotlib: it saves the recording and says how to get the plot."""

import subprocess
import sys

import numpy as np
from conftest import ROOT, python_env

# matplotlib made unimportable, whether or not it is installed.
WITHOUT_MATPLOTLIB = """
import runpy, sys
sys.modules["matplotlib"] = None
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def test_record_saves_the_samples_and_explains_the_missing_plot(simulator, tmp_path):
    output = tmp_path / "walk.npz"
    command = [sys.executable, "-c", WITHOUT_MATPLOTLIB, str(ROOT / "examples" / "record.py"),
               "--port", simulator.port, "--seconds", "1", str(output)]
    for attempt in range(3):  # the identification reply can be missed; see opened()
        result = subprocess.run(command, env=python_env(), capture_output=True, text=True, timeout=240)
        if result.returncode == 0 or "(no reply)" not in result.stderr:
            break
    assert result.returncode == 0, result.stderr
    assert "matplotlib is not installed: apt install python3-matplotlib to plot" in result.stdout
    data = np.load(output)
    assert len(data["timestamp"]) == 100  # 1 s at the default 100 Hz
    np.testing.assert_array_equal(np.diff(data["timestamp"].astype(np.int64)), 100)
    assert data["euler"].shape == (100, 3) and data["quat"].shape == (100, 4)
    assert not (tmp_path / "walk.png").exists()
