// Where a streaming run hands every sample it takes, besides the displays:
// the configuration tool's Record action writes them to a file. Plain C++,
// so that the sink's logic is tested without Qt.
#pragma once

#include "quorvane.h"

namespace GuiCommon {

class SampleSink {
  public:
    virtual ~SampleSink() = default;
    // Every new sample, in order, from the worker thread. Must not block
    // for long: the worker takes the next samples only after it.
    virtual void add(const FenlarkSampleEx& sample) = 0;
    // Once per round of the worker's loop (at least every 20 ms), also
    // while no sample comes (a stall, a reconnect), from the worker thread.
    virtual void idle() = 0;
};

}  // namespace GuiCommon
