#!/usr/bin/env bash
# tracker_sim --replay reads a recording of any size in bounded memory: an
# MCAP file of about 200 MB and a CSV file of about 50 MB, each read through
# when it is opened and again while it plays (at 1000 times the recorded
# pace, started by a host's '0'), under an address-space limit of 100 MB.
# usage: replay_memory_test.sh TRACKER_SIM MAKE_RECORDING
set -euo pipefail
sim=$1
make_recording=$2
samples=270000
limit_kb=100000
scratch=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "$1" >&2
    [ -f "$scratch/err" ] && head -c 2000 "$scratch/err" >&2
    exit 1
}

for file in "$scratch/large.mcap" "$scratch/large.csv"; do
    "$make_recording" "$file" "$samples"
    size=$(stat -c %s "$file")
    rm -f "$scratch/out" "$scratch/err"
    (ulimit -v "$limit_kb" && exec "$sim" --replay "$file" --speed 1000) \
        >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    # The device path comes once the file has been read through.
    for _ in $(seq 1200); do
        [ -s "$scratch/out" ] || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
    done
    device=$(head -n 1 "$scratch/out")
    [ -n "$device" ] || fail "tracker_sim did not come up with $file"
    grep -q ": $samples samples" "$scratch/err" || fail "tracker_sim did not count $samples samples"

    # A host starts the stream; the file is read again as it plays.
    python3 - "$device" <<'PY' &
import os, sys, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
os.write(fd, b"0")
deadline = time.time() + 240
while time.time() < deadline:
    try:
        if not os.read(fd, 65536):
            break
    except OSError:
        break
PY
    host=$!
    for _ in $(seq 2400); do
        grep -q "the recording has ended" "$scratch/err" || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null || fail "tracker_sim ended while playing $file"
    grep -q "the recording has ended" "$scratch/err" || fail "tracker_sim did not play all of $file"
    kill "$pid"
    status=0
    wait "$pid" || status=$?
    pid=
    kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    [ "$status" -eq 0 ] || fail "tracker_sim ended with status $status"
    echo "$file ($size bytes, $samples samples) read twice under a $limit_kb KiB address-space limit"
    rm -f "$file" "$file.meta"
done
