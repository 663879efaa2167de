"""Readers in several threads at once, run by test_threads.py in a process of
its own, so that a deadlock fails the test instead of hanging it.

usage: thread_readers.py THREADS_PER_TRACKER SAMPLES PORT...

Opens and starts a tracker on each port; its threads, released together so
that their first reads meet, take samples with read() and samples() in turn
until SAMPLES have arrived, then the tracker is stopped and every reader
takes the rest. Prints JSON: per tracker, the timestamps of each thread.
numpy is deliberately not imported first: the module must set it up itself.
"""

import faulthandler
import json
import sys
import threading

import quorvane

# A deadlock shows where each thread hangs, before the test gives up.
faulthandler.dump_traceback_later(90, exit=True)


def opened(port):
    tracker = quorvane.Tracker(port, ring=2000)
    for attempt in range(3):  # the identification window can be missed under load
        try:
            tracker.open()
            return tracker
        except quorvane.TrackerError as e:
            if e.code != quorvane.ErrorCode.NO_REPLY or attempt == 2:
                raise


def main():
    per_tracker, wanted = int(sys.argv[1]), int(sys.argv[2])
    trackers = [opened(port) for port in sys.argv[3:]]
    lock = threading.Lock()
    counts = [0] * len(trackers)
    enough = [threading.Event() for _ in trackers]
    got = [[[] for _ in range(per_tracker)] for _ in trackers]
    errors = []
    gate = threading.Barrier(len(trackers) * per_tracker)

    def note(k, stamps, into):
        into += stamps
        with lock:
            counts[k] += len(stamps)
            if counts[k] >= wanted:
                enough[k].set()

    def reader(k, i):
        t, into = trackers[k], got[k][i]
        try:
            gate.wait()
            if i % 2 == 0:
                # Until a short read: the stream has ended and is empty.
                while True:
                    stamps = t.read(5).timestamp.tolist()
                    note(k, stamps, into)
                    if len(stamps) < 5:
                        return
            else:
                for s in t.samples():
                    note(k, [s.timestamp], into)
        except BaseException as e:
            errors.append(f"tracker {k} thread {i}: {e!r}")
            enough[k].set()

    for t in trackers:
        t.start()
    threads = [
        threading.Thread(target=reader, args=(k, i))
        for k in range(len(trackers))
        for i in range(per_tracker)
    ]
    for thread in threads:
        thread.start()
    for t, event in zip(trackers, enough):
        event.wait()
        t.stop()
    for thread in threads:
        thread.join()
    for t in trackers:
        t.close()
    json.dump({"errors": errors, "stamps": got}, sys.stdout)


if __name__ == "__main__":
    main()
