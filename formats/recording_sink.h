// A recording fed from live streams: the Record action of the configuration
// tool and Python's Recorder hand it each tracker's samples as they come,
// from their reader threads, and show what it counted while it runs:
// samples written, gaps in the device clock, reconnects.
//
// One mutex guards the writer and the counts; no call waits for anything
// else. A write error does not leave write(): it is kept, the recording
// stops taking samples (what was written stays readable), and error() and
// close() report it, so a reader thread never has to unwind through the
// device library's caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane.h"
#include "recording.h"

namespace formats {

// Gaps in one stream, from its device clock (FenlarkSampleEx::ticks, which
// counts on across wraps and reconnects). The sample period is the smallest
// step seen: a tracker asked for more than its line carries sends at the
// line's rate, not the configured one. A step of more than one and a half
// periods is a gap of round(step / period) - 1 missing samples; a reconnect
// is a gap however far the clock moved.
class GapCounter {
  public:
    void add(const FenlarkSampleEx& sample);
    std::uint64_t gaps() const { return gaps_; }
    std::uint64_t missing() const { return missing_; }

  private:
    bool started_ = false;
    std::uint64_t lastTicks_ = 0;
    std::uint32_t lastReconnects_ = 0;
    std::uint64_t period_ = 0;  // ticks; 0 until a step was seen
    std::uint64_t gaps_ = 0;
    std::uint64_t missing_ = 0;
};

// What a recording holds of one tracker, or of all of them.
struct RecordingCounts {
    std::uint64_t samples = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missing = 0;     // samples the gaps lack, estimated
    std::uint32_t reconnects = 0;  // of the stream while it was recorded
};

class RecordingSink {
  public:
    // Takes over an open writer (createRecording).
    explicit RecordingSink(std::unique_ptr<RecordingWriter> writer);
    // Completes the files as close() does; an error is only kept.
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Describes a tracker in the file; the index is for write() and
    // counts(). Throws WriteError (and keeps it, see error()).
    std::size_t addTracker(const TrackerMeta& meta);

    // Appends samples of one tracker, in their order. False once the
    // recording has failed or was closed: the samples are dropped. Does not
    // throw; blocks for the write under the sink's mutex.
    bool write(std::size_t tracker, const FenlarkSampleEx* samples, std::size_t count);

    // Hands what was written to the kernel when the last hand-over is at
    // least a second old. For the idle stretches of a stream (an unplug, a
    // stall), in which write() is not called: the writer flushes on its own
    // only as samples come. False once the recording has failed. Does not
    // throw.
    bool flushIfDue();

    // Completes the files. Idempotent. Throws WriteError: this one's or the
    // one a write() met.
    void close();

    RecordingCounts counts(std::size_t tracker) const;
    RecordingCounts total() const;
    std::size_t trackerCount() const;
    std::vector<std::string> files() const;
    // The first write error's message (naming the file); empty while fine.
    std::string error() const;
    bool closed() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Tracker {
        RecordingCounts counts;
        GapCounter gaps;
        bool hasLast = false;
        std::uint32_t firstReconnects = 0;
    };
    // Keeps the first error; needs mutex_.
    void fail(const std::string& message);

    mutable std::mutex mutex_;
    std::unique_ptr<RecordingWriter> writer_;
    std::vector<Tracker> trackers_;
    std::vector<std::string> files_;  // as the writer last named them
    std::string error_;
    bool closed_ = false;
    Clock::time_point lastFlush_;
};

}  // namespace formats
