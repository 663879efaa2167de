// Trackers on serial ports as sample sources: found, opened and configured
// through the library's flat API, each on its own handle with reconnect on.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane.h"
#include "record_options.h"
#include "sample_source.h"

namespace Recorder {

// A tracker that can't be found, opened or configured; the message is for
// people and names the tracker or port.
class SourceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TrackerSource : public SampleSource {
  public:
    // Samples the library's ring holds for a reader that falls behind: 40 s
    // at the line's RAW limit, so a slow disk loses nothing.
    static constexpr std::uint16_t kRingLength = 16384;

    // Opens the tracker on port (info, when not null, is its entry of the
    // device list), writes what choice changes in its configuration (the
    // ascii flag always goes off: the recording needs binary packets), and
    // reads its configuration and calibration. Throws SourceError. Blocks
    // for the device commands (about 0.3 s).
    TrackerSource(const std::string& port, const DeviceInfo* info, const ConfigChoice& choice);
    // Stops and frees the tracker.
    ~TrackerSource() override;
    TrackerSource(const TrackerSource&) = delete;
    TrackerSource& operator=(const TrackerSource&) = delete;

    const formats::TrackerMeta& meta() const override { return meta_; }
    // Starts the stream with reconnect on (an unplugged tracker is looked
    // for until it comes back). Throws SourceError.
    void start() override;
    // fenlarkWaitForData, then every sample not read before.
    bool read(std::vector<FenlarkSampleEx>& out, std::chrono::milliseconds timeout,
              std::size_t maxSamples) override;
    void stop() override;
    SourceState state() const override;

    VirtualFenlark* handle() const { return handle_; }

  private:
    // Frees the handle and throws SourceError with the library's reason.
    [[noreturn]] void fail(const std::string& what);

    VirtualFenlark* handle_ = nullptr;
    formats::TrackerMeta meta_;
    bool started_ = false;
    bool haveLast_ = false;  // a sample was read: last_ holds its ticks
    std::uint64_t last_ = 0;
};

// The trackers the options name, opened in order: each --port, then each
// --id among the trackers found; every tracker found when neither is given.
// Throws SourceError: no tracker found (with the reason each candidate port
// was left out), an id not found, a tracker that can't be opened or
// configured, or a device list that can't be read.
std::vector<std::unique_ptr<SampleSource>> openTrackers(const Options& options);

}  // namespace Recorder
