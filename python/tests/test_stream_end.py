"""The end of a stream from Python: after a stop, one read() or one pass of
samples() hands out every sample that arrived before it, then ends; a stop,
a close or an unplug ends a waiting read() or samples() at once."""

import threading

import pytest
from conftest import check_tail, opened, quorvane, unread_before_stop, wait_until

# A waiting read that misses the end would sit out this timeout ...
READ_TIMEOUT = 120
# ... far longer than a reader is given to end after it.
ENDS_WITHIN = 60


def read_all(t):
    """Everything until the stream ends, in one read() call."""
    return t.read(10**6, timeout=READ_TIMEOUT).timestamp.tolist()


def iterate_all(t):
    """Everything until the stream ends, in one pass of samples()."""
    return [s.timestamp for s in t.samples()]


TAKE = {"read": read_all, "samples": iterate_all}


class Consumer(threading.Thread):
    """Takes samples in its own thread until the stream ends."""

    def __init__(self, tracker, take):
        super().__init__(daemon=True)
        self.tracker, self.take = tracker, take
        self.stamps, self.error = [], None

    def run(self):
        try:
            if self.take is read_all:
                # Short reads, so the stream ends inside one of many calls.
                while batch := self.tracker.read(7, timeout=READ_TIMEOUT).timestamp.tolist():
                    self.stamps += batch
            else:
                for s in self.tracker.samples():
                    self.stamps.append(s.timestamp)
        except BaseException as e:  # noqa: B036 (reported by finish())
            self.error = e

    def finish(self):
        """The samples it took; fails when it did not end or failed."""
        self.join(ENDS_WITHIN)
        assert not self.is_alive(), "the reader did not end with the stream"
        if self.error:
            raise self.error
        return self.stamps


@pytest.mark.parametrize("take", TAKE.values(), ids=TAKE.keys())
def test_one_call_after_a_stop_hands_out_every_sample_that_arrived(simulator, take):
    with opened(simulator.port, ring=1000) as t:
        t.start()
        first = t.read(10, timeout=30).timestamp.tolist()
        wait_until(lambda: len([s for s in simulator.sent() if s > first[-1]]) >= 60,
                   "60 samples nobody reads")
        sent_before_stop = unread_before_stop(simulator, t)
        t.stop()
        tail = take(t)
        assert take(t) == [], "a second call found samples the first left behind"
        assert read_all(t) == [] and iterate_all(t) == []
    assert len(tail) >= 60
    check_tail(first + tail, list(simulator.truth()), sent_before_stop)


@pytest.mark.parametrize("take", TAKE.values(), ids=TAKE.keys())
def test_a_reader_in_another_thread_gets_every_sample_up_to_the_stop(simulator, take):
    with opened(simulator.port, ring=1000) as t:
        t.start()
        consumer = Consumer(t, take)
        consumer.start()
        wait_until(lambda: len(consumer.stamps) >= 30, "the reader to take 30 samples")
        sent_before_stop = unread_before_stop(simulator, t)
        t.stop()
        stamps = consumer.finish()
        assert read_all(t) == [] and iterate_all(t) == []
    check_tail(stamps, list(simulator.truth()), sent_before_stop)


ENDINGS = {
    "stop": lambda sim, t: t.stop(),
    "close": lambda sim, t: t.close(),
    # With reconnect on (the default) an unplug is waited out instead.
    "unplug": lambda sim, t: (setattr(t, "reconnect", False), sim.unplug()),
}


@pytest.mark.parametrize("take", TAKE.values(), ids=TAKE.keys())
@pytest.mark.parametrize("end", ENDINGS.values(), ids=ENDINGS.keys())
def test_a_waiting_reader_ends_with_the_stream(simulator, end, take):
    with opened(simulator.port) as t:
        t.frequency = 5  # the reader mostly waits
        t.start()
        consumer = Consumer(t, take)
        consumer.start()
        wait_until(lambda: len(consumer.stamps) >= 2, "the reader to take 2 samples")
        end(simulator, t)
        stamps = consumer.finish()
        assert t.stream_state in ("stopped", "port_gone")
    truth = list(simulator.truth())
    start = truth.index(stamps[0])
    assert stamps == truth[start : start + len(stamps)]
