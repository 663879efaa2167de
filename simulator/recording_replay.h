// A recording file (MCAP or CSV, see formats/recording.h) played back as
// one tracker: the source behind tracker_sim --replay.
//
// The file is read through once when it is opened, so that a damaged file,
// an unknown tracker or a recording without samples is refused before the
// tracker appears; then it is read again as the samples are played, and
// again for each round of a loop. Memory stays bounded by the reader's (one
// MCAP chunk, one CSV line) whatever the file's size.
//
// Pace: the step of the device ticks counted on between two samples (the
// raw device clock's step when the file has no counted ticks), over the
// speed. A step back of the clock (a recorded power cycle without counted
// ticks) counts as one sample period; a pause longer than kLongestPauseS is
// shortened to it. A loop starts the recording over one sample period after
// its last sample, with timestamps that go on forward from there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "param_memory.h"
#include "recorded_packet.h"
#include "recording.h"
#include "replay_source.h"

namespace sim {

// Longest pause between two replayed samples, in recorded seconds.
constexpr double kLongestPauseS = 60;

class RecordingReplay : public ReplaySource {
  public:
    // Reads the file through. Throws std::runtime_error whose message names
    // the file and what is wrong (see formats::openRecording), or the
    // trackers to choose from when the choice is missing or wrong.
    explicit RecordingReplay(ReplaySettings settings);
    ~RecordingReplay() override;

    const formats::TrackerMeta& tracker() const { return meta_; }
    // Samples of the tracker in one round, and their recorded duration.
    std::uint64_t samples() const { return samples_; }
    double seconds() const { return recordedTicks_ * 1e-4; }
    // The file ended in the middle (every complete sample is played).
    bool truncated() const { return truncated_; }
    // The samples carry the whole orientation (the host filter's), so the
    // truth can be taken from them. The device's own orientation channel
    // has w, x and y only: z's sign is not in the file.
    bool hasFullOrientation() const { return layout_.fullOrientation; }

    // The device's memory at power-up: the factory's, with the recorded
    // configuration and calibration record (the factory's for what the
    // file lacks).
    ParameterMemory memory() const;

    std::optional<Step> advance() override;
    void appendPacket(const StreamConfig& config, const CalibrationData& record,
                      std::vector<std::uint8_t>& out) const override;
    std::optional<Quat> orientation() const override;

  private:
    // The next sample of the tracker in the open reader; false at its end.
    // Throws FormatError.
    bool readNext(FenlarkSampleEx& sample);
    void reopen();

    const ReplaySettings settings_;
    formats::TrackerMeta meta_;
    RecordedLayout layout_;
    double periodTicks_ = 100;  // one recorded sample period
    std::uint64_t samples_ = 0;
    std::uint64_t recordedTicks_ = 0;
    bool truncated_ = false;

    std::size_t index_ = 0;  // the tracker's index among the file's
    std::unique_ptr<formats::RecordingReader> reader_;
    std::optional<FenlarkSampleEx> current_;
    std::uint64_t playedThisRound_ = 0;
    std::uint32_t offset_ = 0;  // added to recorded timestamps in later rounds of a loop
};

// Pause between two recorded samples in device ticks (100 us), as the
// header comment says.
double recordedPauseTicks(const FenlarkSampleEx& previous, const FenlarkSampleEx& next,
                          double periodTicks);

}  // namespace sim
