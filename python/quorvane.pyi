"""Trackers, recordings and the host orientation filter from Python and numpy."""

from enum import IntEnum
from typing import Any, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

class ErrorCode(IntEnum):
    """Why the tracker library failed: TrackerError.code."""

    OK = 0
    BAD_ARGUMENT = 1  # null handle or record, a value out of range
    NOT_OPEN = 2  # no tracker open: call open() first
    STARTED = 3  # a device command on a started tracker: stop() first
    PERMISSION = 4  # the system denied access to the port
    BUSY = 5  # the port is in use by another program or tracker
    NO_REPLY = 6  # the device did not answer in time
    NOT_TRACKER = 7  # the device answered, but not as a tracker does
    GONE = 8  # the port hung up: the tracker was unplugged
    NOT_FOUND = 9  # no tracker found, or none at the given path
    DEVICE = 10  # the tracker refused a command
    NO_MEMORY = 11
    IO = 12  # the port failed for another reason
    INTERNAL = 13  # anything else (a fault of the library)
    NOT_STARTED = 64  # read() or samples() before start(); not a library code

class TrackerError(RuntimeError):
    """A failure reported by the tracker library; the message is the library's."""

    code: int  # an ErrorCode
    reason: str  # its short name: 'permission denied', 'in use by another program', ...

class RecordingError(OSError):
    """A recording that cannot be written or read; the message names the file."""

class DeviceInfo(NamedTuple):
    """An attached tracker."""

    port: str
    id: str
    firmware: Tuple[int, int]

class Samples(NamedTuple):
    """Samples in arrival order, one row each."""

    timestamp: npt.NDArray[np.uint32]  # device clock, 100 us ticks, wraps at 2**32
    acc: npt.NDArray[np.float32]  # (N, 3) m/s^2
    gyr: npt.NDArray[np.float32]  # (N, 3) rad/s
    mag: npt.NDArray[np.float32]  # (N, 3)
    quat: npt.NDArray[np.float32]  # (N, 4) w, x, y, z
    temperature: npt.NDArray[np.float32]  # (N,) deg C
    host_time: npt.NDArray[np.float64]  # (N,) s of time.monotonic() when taken
    raw_ticks: npt.NDArray[np.uint32]  # device clock as sent; restarts after a power cycle

class Sample:
    """One measurement, as Tracker.samples() yields it."""

    def __repr__(self) -> str: ...
    @property
    def timestamp(self) -> int: ...
    @property
    def acc(self) -> Tuple[float, float, float]: ...
    @property
    def gyr(self) -> Tuple[float, float, float]: ...
    @property
    def mag(self) -> Tuple[float, float, float]: ...
    @property
    def quat(self) -> Tuple[float, float, float, float]: ...
    @property
    def temperature(self) -> float: ...
    @property
    def host_time(self) -> float: ...
    @property
    def raw_ticks(self) -> int: ...

class SampleIterator(Iterator[Sample]):
    def __iter__(self) -> "SampleIterator": ...
    def __next__(self) -> Sample: ...

def list_trackers() -> list[DeviceInfo]:
    """Finds and identifies every attached tracker."""

def euler(quat: npt.ArrayLike) -> npt.NDArray[np.float32]:
    """Yaw, pitch, roll in radians, shape (..., 3), of quaternions (..., 4)."""

class Tracker:
    """A tracker on a serial port; a context manager that opens, and stops and closes."""

    def __init__(self, port: Optional[str] = None, ring: int = 100) -> None: ...
    def __enter__(self) -> "Tracker": ...
    def __exit__(self, *args: object) -> None: ...
    def open(self) -> None:
        """Connects; without a port, to the first tracker found that opens.
        TrackerError (with code and reason) when none does."""
    def close(self) -> None:
        """Stops a started tracker and releases the port."""
    @property
    def port(self) -> Optional[str]:
        """The port asked for, or the one open() found; None before that."""
    @property
    def id(self) -> str: ...
    # Configuration (device commands when set).
    channels: int
    frequency: int
    mag_divider: int
    raw: bool
    auto_start: bool
    ascii: bool
    def save_settings(self) -> None:
        """Makes the tracker store its current settings."""
    # Calibration record: AR, GR, GK, MR (3, 3), Ab, Ak, Gb, Gk, Mb, Mk (3,).
    # Assigning a dict replaces the fields it names.
    calibration: dict[str, npt.NDArray[np.float32]]
    ka: npt.ArrayLike
    kg: npt.ArrayLike
    km: npt.ArrayLike
    ka_enabled: bool
    kg_enabled: bool
    km_enabled: bool
    boresight_enabled: bool
    def boresight(self, mode: Union[str, int]) -> None:
        """'heading' (1), 'object' (2) or 'alignment' (3) at the newest orientation."""
    jitter_reduction: bool
    # (alpha, threshold, c); what it reads can be assigned back.
    jitter_params: Tuple[float, float, float]
    filter_profile: str  # 'standard' or 'robust'
    def start(self) -> None:
        """Starts the stream."""
    def stop(self) -> None:
        """Ends the stream."""
    @property
    def stream_state(self) -> str:
        """'stopped', 'running', 'stalled', 'reconnecting' or 'port_gone'."""
    # Look for an unplugged or silent tracker again and stream on (default True).
    reconnect: bool
    def read(self, n: int, timeout: Optional[float] = None) -> Samples:
        """The next n samples; fewer on timeout or when the stream ends
        (stop, close or, with reconnect off, unplug, from any thread). Threads may read one
        tracker at once: each sample goes to one of them. TrackerError when
        the tracker is not open or was not started."""
    def samples(self) -> SampleIterator:
        """The samples as they arrive, until the stream ends; on across a
        reconnect. TrackerError
        when the tracker is not open or was not started."""
    def record(
        self, path: str, seconds: Optional[float] = None, format: Optional[str] = None
    ) -> "Recorder":
        """Records into path (MCAP or CSV, by the extension or format 'mcap'
        or 'csv'): for seconds, returning the finished Recorder, or without
        them returning the running one (stop() it, or use it in a with)."""

class Recorder:
    """Records trackers to an MCAP or CSV file in a thread per tracker while
    Python goes on; a context manager that starts and stops. A stopped
    tracker is started (its calibration goes into the file) and stopped again
    at the end."""

    def __init__(
        self,
        trackers: Union[Tracker, Sequence[Tracker]],
        path: str,
        format: Optional[str] = None,
    ) -> None: ...
    def __enter__(self) -> "Recorder": ...
    def __exit__(self, *args: object) -> None: ...
    def start(self) -> None:
        """Creates the file and starts recording."""
    def stop(self) -> None:
        """Writes what arrived and completes the files. RecordingError for a
        write error during the recording."""
    def wait(self, timeout: Optional[float] = None) -> bool:
        """Until every recorded stream has ended or the recording failed;
        False when timeout seconds passed first."""
    @property
    def samples(self) -> int:
        """Samples written, of all trackers."""
    @property
    def gaps(self) -> int:
        """Gaps in the device clock, reconnects included."""
    @property
    def missing(self) -> int:
        """Samples the gaps lack, estimated."""
    @property
    def reconnects(self) -> int: ...
    @property
    def files(self) -> list[str]: ...
    @property
    def recording(self) -> bool:
        """Whether a stream is still being recorded."""
    @property
    def error(self) -> Optional[str]:
        """Why the recording ended early (a write error); None while fine."""

class Recording(NamedTuple):
    """One tracker's samples from a recording, in file order, one row each."""

    # id, port, firmware, config, calibration, filter_profile, orientation,
    # raw, file, truncated (cut short: the complete samples before the cut)
    meta: dict[str, Any]
    timestamp: npt.NDArray[np.uint32]  # device clock, 100 us ticks, wraps at 2**32
    acc: npt.NDArray[np.float32]  # (N, 3)
    gyr: npt.NDArray[np.float32]  # (N, 3)
    mag: npt.NDArray[np.float32]  # (N, 3)
    quat: npt.NDArray[np.float32]  # (N, 4) w, x, y, z
    temperature: npt.NDArray[np.float32]  # (N,)
    host_time: npt.NDArray[np.float64]  # (N,) s of time.monotonic() when taken
    raw_ticks: npt.NDArray[np.uint32]  # device clock as sent
    ticks: npt.NDArray[np.uint64]  # device clock counted on across wraps and reconnects
    reconnects: npt.NDArray[np.uint32]  # of the stream before the sample
    system_time: npt.NDArray[np.float64]  # s since 1970: the file's stamps

def load(path: str) -> dict[str, Recording]:
    """A recording (MCAP or CSV) as arrays, by tracker id. RecordingError
    naming the file for one that is not a recording."""

class ChunkIterator(Iterator[dict[str, Recording]]):
    def __iter__(self) -> "ChunkIterator": ...
    def __next__(self) -> dict[str, Recording]: ...

def iter_chunks(path: str, samples: int = 100000) -> ChunkIterator:
    """The recording a chunk of at most samples samples at a time, for files
    larger than memory."""

class OrientationFilter:
    """The host orientation filter over recorded samples."""

    def __init__(self, profile: str = "standard") -> None: ...
    @property
    def profile(self) -> str: ...
    def reset(self) -> None:
        """Starts over with a fresh filter."""
    def run(
        self,
        t: npt.ArrayLike,
        acc: npt.ArrayLike,
        gyr: npt.ArrayLike,
        mag: npt.ArrayLike,
    ) -> npt.NDArray[np.float32]:
        """(N, 4) orientations of N samples; t in seconds."""
