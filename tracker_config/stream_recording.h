// The Record action's file: the running tracker's stream written as it
// comes, in the formats tracker_record writes (MCAP or CSV, by the file's
// extension), while the window shows what was written. Plain C++: the
// worker thread hands it the samples (GuiCommon::SampleSink), the window
// asks it for the status bar's text and closes it.
#pragma once

#include <cstddef>
#include <string>

#include "quorvane.h"
#include "recording.h"
#include "recording_sink.h"
#include "sample_sink.h"
#include "tracker_settings.h"

namespace TrackerConfig {

// The description of a tracker for its recording, as the configuration tool
// knows it: the settings it sent at the start, its copy of the calibration
// record (read at the scan, changed by the calibration dialog) and the host
// filter profile.
formats::TrackerMeta describeTracker(const std::string& id, const std::string& port,
                                     const GuiCommon::TrackerSettings& settings,
                                     const CalibrationData& calibration, int filterProfile);

class StreamRecording : public GuiCommon::SampleSink {
  public:
    // Creates the file and describes the tracker in it. Throws
    // formats::FormatError for an extension other than .mcap and .csv,
    // formats::WriteError when the file cannot be created; both name it.
    StreamRecording(const std::string& path, const formats::TrackerMeta& meta);

    // The worker thread's calls: a write error ends the recording (see
    // error()); what was written before it stays readable.
    void add(const FenlarkSampleEx& sample) override;
    void idle() override;

    // Completes the file. Idempotent. Throws formats::WriteError for this
    // close or a write error met before. Any thread.
    void close();

    // For the status bar: "Recording NAME: N samples, G gaps" while it
    // runs, "Recorded NAME: ..." once closed, "Recording NAME failed: WHY"
    // after a write error. NAME is the file's name without its folder.
    std::string statusText() const;
    formats::RecordingCounts counts() const { return sink_.counts(index_); }
    // The write error's message, naming the file; empty while fine.
    std::string error() const { return sink_.error(); }
    const std::string& path() const { return path_; }

  private:
    const std::string path_;
    formats::RecordingSink sink_;
    std::size_t index_;
};

}  // namespace TrackerConfig
