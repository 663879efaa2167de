// Where the samples of one recorded tracker come from. A tracker on a port
// is one source (tracker_source.h); a tracker heard over the network is
// another kind. The session reads each source from a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quorvane.h"
#include "recording.h"

namespace Recorder {

// What the progress line says about a source.
enum class SourceState {
    Running,       // samples arrive
    Stalled,       // started, but nothing arrived for a while
    Reconnecting,  // the tracker is gone and being looked for
    Ended,         // no more samples will come
};

class SampleSource {
  public:
    virtual ~SampleSource() = default;

    // The description written into the recording: known before start().
    virtual const formats::TrackerMeta& meta() const = 0;

    // Starts the flow of samples. Throws std::runtime_error with a message
    // for people (naming the tracker) when it can't.
    virtual void start() = 0;
    // Waits up to timeout for new samples and appends each sample not read
    // before to out, oldest first, at most maxSamples. Returns false when
    // the source has ended for good (nothing more will come). Blocks up to
    // timeout; called by one thread at a time, never during stop().
    virtual bool read(std::vector<FenlarkSampleEx>& out, std::chrono::milliseconds timeout,
                      std::size_t maxSamples) = 0;
    // Ends the flow (after the reading thread has left read()). Idempotent;
    // never throws.
    virtual void stop() = 0;

    // Any thread, at any time; does not block.
    virtual SourceState state() const = 0;
};

// Trackers that appear while a recording runs (those heard over the
// network, whose bridges may start at any time): the recording takes each
// as it comes.
class SourceFinder {
  public:
    virtual ~SourceFinder() = default;

    // The sources found since the last call, in the order they appeared.
    // Called by one thread at a time; does not block.
    virtual std::vector<std::unique_ptr<SampleSource>> takeNew() = 0;
};

}  // namespace Recorder
