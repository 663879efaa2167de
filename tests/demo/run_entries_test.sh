#!/usr/bin/env bash
# What ./run's program entries tell before they install or build anything:
# --help and a wrong argument for the demo, and that the GUI programs need a
# display when there is none.
# usage: run_entries_test.sh REPOSITORY
set -uo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# expect NAME STATUS TEXT STREAM -- COMMAND...: the command exits with
# STATUS and TEXT appears on STREAM (out or err).
expect() {
    local name=$1 status=$2 text=$3 stream=$4
    shift 5
    local got=0
    "$@" >"$scratch/out" 2>"$scratch/err" || got=$?
    if [ "$got" -ne "$status" ]; then
        echo "FAIL: $name: exit status $got, expected $status" >&2
        cat "$scratch/out" "$scratch/err" >&2
        failed=1
    elif ! grep -qF -- "$text" "$scratch/$stream"; then
        echo "FAIL: $name: '$text' missing from std$stream:" >&2
        cat "$scratch/$stream" >&2
        failed=1
    else
        echo "ok: $name"
    fi
}

expect "demo --help" 0 "usage: ./run demo [--device] [SECONDS]" out -- "$root/run" demo --help
expect "demo wrong argument" 2 "unknown argument '--bogus'" err -- "$root/run" demo --bogus
for entry in config mouse; do
    expect "$entry without a display" 1 "ssh -X" err -- \
        env -u DISPLAY -u WAYLAND_DISPLAY "$root/run" "$entry"
done
exit "$failed"
