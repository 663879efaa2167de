#!/usr/bin/env python3
"""Measures the memory quorvane.load needs beside the arrays it returns, and
what quorvane.iter_chunks needs, on a CSV recording of N samples.

    python3 python/bench/load_memory.py [SAMPLES]   (default 1000000)

Writes the recording in the columns tracker_record writes (no sidecar: the
tracker is then known by the file's name), then reads it in fresh
interpreters and prints each one's peak resident memory above what the
interpreter had before, against the arrays' own size. Uses build/python (or
QUORVANE_PYTHON_DIR).
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = os.environ.get("QUORVANE_PYTHON_DIR", str(ROOT / "build" / "python"))

COLUMNS = (
    "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z,temperature,"
    "quat_w,quat_x,quat_y,quat_z,device_ticks,ticks,reconnects,host_time,system_time"
)

# Runs in a fresh interpreter: the peak there is the reader's alone. The
# peak is VmHWM, the process image's own: ru_maxrss would carry over the
# peak of the process that started it (the writer above).
MEASURE = """
import sys, time
import quorvane

def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

before = peak_kib()
start = time.monotonic()
if sys.argv[2] == "load":
    recording = quorvane.load(sys.argv[1])
    arrays = sum(a.nbytes for r in recording.values() for a in r[1:])
else:
    arrays = 0
    for chunk in quorvane.iter_chunks(sys.argv[1], samples=100000):
        arrays = max(arrays, sum(a.nbytes for r in chunk.values() for a in r[1:]))
seconds = time.monotonic() - start
print(arrays, (peak_kib() - before) * 1024, seconds)
"""


def write_recording(path, n):
    ticks = np.arange(n, dtype=np.uint64) * 100
    values = np.random.default_rng(1).normal(size=(n, 14)).astype(np.float32)
    with open(path, "w") as f:
        f.write(COLUMNS + "\n")
        block = 100000
        for i in range(0, n, block):
            t = ticks[i : i + block]
            rows = np.column_stack(
                [t / 10000.0, values[i : i + block], t & 0xFFFFFFFF, t, 0 * t, t / 10000.0,
                 1.7e9 + t / 10000.0]
            )
            np.savetxt(f, rows, fmt=["%.17g"] + ["%.9g"] * 14 + ["%d"] * 3 + ["%.17g"] * 2,
                       delimiter=",")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "BENCH.csv")
        write_recording(path, n)
        print(f"{n} samples, CSV of {os.path.getsize(path) / 1e6:.0f} MB")
        for how in ("load", "iter_chunks"):
            out = subprocess.run([sys.executable, "-c", MEASURE, path, how], env=env,
                                 capture_output=True, text=True, check=True).stdout.split()
            arrays, grew, seconds = int(out[0]), int(out[1]), float(out[2])
            what = "arrays" if how == "load" else "largest chunk's arrays"
            print(f"{how}: {grew / 1e6:.1f} MB above the interpreter's, {what} "
                  f"{arrays / 1e6:.1f} MB ({grew / arrays:.3f}x), {seconds:.1f} s")


if __name__ == "__main__":
    main()
