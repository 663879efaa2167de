/*
 * Builds a tracker's description for its recording and writes its stream through a
 * formats::RecordingSink that holds that one tracker. The constructor adds the tracker and keeps
 * its index, and every later write, count and status reads that index.
 */
#include "stream_recording.h"

namespace TrackerConfig {

formats::TrackerMeta describeTracker(const std::string& id, const std::string& port,
                                     const GuiCommon::TrackerSettings& settings,
                                     const CalibrationData& calibration, int filterProfile) {
    formats::TrackerMeta meta;
    meta.id = id;
    meta.port = port;
    meta.hasConfig = true;
    meta.config = GuiCommon::encodeConfiguration(settings);
    meta.hasCalibration = true;
    meta.calibration = calibration;
    meta.filterProfile = filterProfile;
    // The library's host filter fills the orientation when the tracker
    // sends all nine motion axes as floats but no orientation of its own.
    const int32_t channels = meta.config.channels;
    // Raw or navigation output turns it off; otherwise every bit of kMotionChannels must be set,
    // so a channel mask missing even one motion bit gives false.
    meta.hostOrientation = !settings.raw && !settings.nav &&
                           (channels & GuiCommon::kMotionChannels) == GuiCommon::kMotionChannels;
    return meta;
}

StreamRecording::StreamRecording(const std::string& path, const formats::TrackerMeta& meta)
    : path_(path), sink_(formats::createRecording(path, formats::Format::Auto, 1)) {
    index_ = sink_.addTracker(meta);
}

void StreamRecording::add(const FenlarkSampleEx& sample) {
    // One sample per call, always under the index the constructor got.
    sink_.write(index_, &sample, 1);
}

void StreamRecording::idle() {
    sink_.flushIfDue();
}

void StreamRecording::close() {
    sink_.close();
}

std::string StreamRecording::statusText() const {
    const std::size_t slash = path_.find_last_of('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // The error is checked first, so a failed recording never shows its counts.
    const std::string failure = sink_.error();
    if (!failure.empty()) return "Recording " + name + " failed: " + failure;
    const formats::RecordingCounts c = sink_.counts(index_);
    // For "/tmp/run.mcap", while open, with 1 sample and 3 gaps, this gives "Recording run.mcap: 1
    // sample, 3 gaps".
    return (sink_.closed() ? "Recorded " : "Recording ") + name + ": " + std::to_string(c.samples) +
           (c.samples == 1 ? " sample, " : " samples, ") + std::to_string(c.gaps) +
           (c.gaps == 1 ? " gap" : " gaps");
}

}  // namespace TrackerConfig
