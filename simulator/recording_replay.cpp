/*
 * Plays one tracker of a recording file as a ReplaySource. The constructor scans the file once,
 * counting each tracker's samples and recorded ticks and noting its first forward clock step. It
 * then chooses the tracker and derives the period and RecordedLayout from its metadata. advance
 * opens a fresh reader on its first call and skips other trackers' samples. It paces each sample
 * with recordedPauseTicks. At the end it either stops or, when looping, reopens the file and
 * shifts timestamps by offset_. appendPacket and orientation read only current_, so they produce
 * output only after an advance that returned a Step.
 */
#include "recording_replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "quoted_text.h"

namespace sim {
namespace {

// Bits 0..10 are all channels including orientation; kSensorChannels is bits 0..9 without it.
constexpr unsigned kChannelMask = 0x7FF;
constexpr unsigned kSensorChannels = 0x3FF;
constexpr unsigned kOrientationBit = 0x400;
// An unsigned difference of 2^31 or more, taken modulo 2^32, is read as the clock going back
// rather than as a huge forward step.
constexpr std::uint32_t kBackwards = 0x80000000u;  // a clock step this large went back
// Configuration byte 2, bit 2: set in every configuration the device holds.
constexpr std::uint8_t kConfigAlwaysSet = 0x04;

std::string fileName(const std::string& path) {
    return quotedText(path, 1024);
}

// What the scan learns about each tracker of the file.
struct Seen {
    std::uint64_t samples = 0;
    std::uint64_t ticks = 0;  // recorded duration
    std::optional<FenlarkSampleEx> last;
    std::uint32_t firstStep = 0;  // first raw clock step forward, 0 before it is seen
};

// One sample period of a tracker in device ticks: from its recorded
// frequency, else from the first step of its clock, else 100 Hz's.
double periodOf(const formats::TrackerMeta& meta, std::uint32_t firstStep) {
    // Hz to 100 us ticks: 250 Hz gives 40 ticks. The last fallback, 100 ticks, is 10 ms.
    if (meta.hasConfig && meta.config.frequency > 0) return 1e4 / meta.config.frequency;
    if (firstStep > 0) return firstStep;
    return 100;
}

std::string idList(const std::vector<formats::TrackerMeta>& trackers,
                   const std::vector<Seen>& seen) {
    std::string list;
    for (std::size_t i = 0; i < trackers.size() && i < seen.size(); ++i) {
        // Trackers without samples are left out, matching the choice made in the constructor.
        if (seen[i].samples == 0) continue;
        // The separator goes only between entries, giving "a", "b".
        list += (list.empty() ? "" : ", ") + quotedText(trackers[i].id);
    }
    return list;
}

}  // namespace

double recordedPauseTicks(const FenlarkSampleEx& previous, const FenlarkSampleEx& next,
                          double periodTicks) {
    double step;
    // Counted ticks that go forward are used as they are. Otherwise the raw clock's 32-bit
    // difference is used: raw 0xFFFFFFF0 then 0x10 gives 0x20, which is 32 ticks. A zero or
    // backward raw step counts as one period.
    if (next.ticks > previous.ticks) {
        step = static_cast<double>(next.ticks - previous.ticks);
    } else {
        const std::uint32_t raw = next.rawTicks - previous.rawTicks;  // modulo 2^32: it wraps
        step = raw == 0 || raw >= kBackwards ? periodTicks : raw;
    }
    // The cap is 60 s, which is 600000 ticks.
    return std::min(step, kLongestPauseS * 1e4);
}

RecordingReplay::RecordingReplay(ReplaySettings settings) : settings_(std::move(settings)) {
    const std::string name = fileName(settings_.file);
    auto reader = formats::openRecording(settings_.file);
    std::vector<Seen> seen;
    std::size_t index = 0;
    FenlarkSampleEx sample{};
    while (reader->next(index, sample)) {
        // Indices may come in any order or with gaps, so the table grows to the largest index seen
        // so far.
        if (index >= seen.size()) seen.resize(index + 1);
        Seen& s = seen[index];
        if (s.last) {
            const std::uint32_t raw = sample.rawTicks - s.last->rawTicks;
            // Only a non-zero forward step is kept. The pause just below may already use it, when
            // the metadata gives no frequency.
            if (s.firstStep == 0 && raw > 0 && raw < kBackwards) s.firstStep = raw;
            // The duration sums each pause rounded to whole ticks, with long pauses already
            // capped.
            s.ticks += static_cast<std::uint64_t>(std::llround(recordedPauseTicks(
                *s.last, sample, periodOf(reader->trackers()[index], s.firstStep))));
        }
        s.last = sample;
        ++s.samples;
    }
    truncated_ = reader->truncated();
    const std::vector<formats::TrackerMeta>& trackers = reader->trackers();
    // Every described tracker gets an entry, with 0 samples if none was read, so the loop below
    // can index seen by tracker.
    seen.resize(trackers.size());

    std::optional<std::size_t> chosen;
    std::size_t withSamples = 0;
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        if (seen[i].samples == 0) continue;
        ++withSamples;
        // Ids need not be unique; the first tracker with samples and a matching id wins.
        if (!chosen && (settings_.tracker.empty() || trackers[i].id == settings_.tracker))
            chosen = i;
    }
    if (withSamples == 0)
        throw std::runtime_error(name + ": no tracker samples in it" +
                                 (truncated_ ? " (the file is cut short)" : ""));
    // Without --tracker the file must hold exactly one tracker with samples.
    if (settings_.tracker.empty() && withSamples > 1)
        throw std::runtime_error(name + " holds " + std::to_string(withSamples) + " trackers (" +
                                 idList(trackers, seen) + "): choose one with --tracker ID");
    if (!chosen)
        throw std::runtime_error(name + " holds no samples of tracker " +
                                 quotedText(settings_.tracker) + "; it holds " +
                                 idList(trackers, seen));

    index_ = *chosen;
    meta_ = trackers[*chosen];
    samples_ = seen[*chosen].samples;
    recordedTicks_ = seen[*chosen].ticks;
    periodTicks_ = periodOf(meta_, seen[*chosen].firstStep);
    // Without a recorded configuration, the ten sensor channels are assumed to be present.
    layout_.channels = meta_.hasConfig ? static_cast<unsigned>(meta_.config.channels) & kChannelMask
                                       : kSensorChannels;
    layout_.raw = formats::isRaw(meta_);
    layout_.fullOrientation = meta_.hostOrientation;
    // The orientation bit is added only for the device's own orientation. The host filter's is
    // carried by fullOrientation instead.
    if (!meta_.hasConfig && formats::hasOrientation(meta_) && !meta_.hostOrientation)
        layout_.channels |= kOrientationBit;
}

RecordingReplay::~RecordingReplay() = default;

ParameterMemory RecordingReplay::memory() const {
    // Starting from the factory's memory leaves everything not written below at factory values.
    ParameterMemory memory = ParameterMemory::factory();
    ConfigBytes config = memory.configBytes();
    if (meta_.hasConfig) {
        const SensorConfig& c = meta_.config;
        const unsigned channels = static_cast<unsigned>(c.channels) & kChannelMask;
        // Byte 2 packs ascii in bit 0, autoStart in bit 1, the fixed bit 2 and raw in bit 3. Bytes
        // 3 and 4 hold the frequency in 11 bits: 1000 Hz gives E8 03. Byte 5 holds the
        // magDivider's low 3 bits.
        config = {
            static_cast<std::uint8_t>(channels),
            static_cast<std::uint8_t>(channels >> 8),
            static_cast<std::uint8_t>(c.ascii | c.autoStart << 1 | kConfigAlwaysSet | c.raw << 3),
            static_cast<std::uint8_t>(c.frequency & 0xFF),
            static_cast<std::uint8_t>((c.frequency >> 8) & 0x07),
            static_cast<std::uint8_t>(c.magDivider & 7u)};
    } else {
        // The factory's channels, the recording's mode and pace.
        const unsigned frequency =
            std::clamp(static_cast<unsigned>(std::lround(1e4 / periodTicks_)), 1u, 2047u);
        config[0] = static_cast<std::uint8_t>(layout_.channels);
        config[1] = static_cast<std::uint8_t>(layout_.channels >> 8);
        // Only bit 3 (RAW mode) is replaced; the factory's other bits of byte 2 are kept.
        config[2] = static_cast<std::uint8_t>((config[2] & ~0x08u) | (layout_.raw ? 0x08u : 0u));
        // The frequency comes from the period, so 40 ticks gives 250 Hz. The clamp to 1..2047
        // keeps it within the 11 bits.
        config[3] = static_cast<std::uint8_t>(frequency & 0xFF);
        config[4] = static_cast<std::uint8_t>(frequency >> 8);
    }
    memory.modify(MemoryOp::Write, 0, kConfigAddress, config.data(), config.size());
    if (meta_.hasCalibration) {
        // The record is stored as little-endian floats, the host's order.
        std::uint8_t bytes[kCalibrationSize];
        static_assert(sizeof meta_.calibration == sizeof bytes, "calibration record is 216 bytes");
        // memcpy copies the struct's in-memory bytes, so their order is the host's.
        std::memcpy(bytes, &meta_.calibration, sizeof bytes);
        memory.modify(MemoryOp::Write, 0, kCalibrationAddress, bytes, sizeof bytes);
    }
    return memory;
}

void RecordingReplay::reopen() {
    reader_.reset();  // one reader's buffers at a time
    reader_ = formats::openRecording(settings_.file);
    // A round that yields no sample leaves this at 0, which makes advance stop instead of
    // reopening forever.
    playedThisRound_ = 0;
}

bool RecordingReplay::readNext(FenlarkSampleEx& sample) {
    std::size_t index = 0;
    // A tracker's index is its place among the file's descriptions, the
    // same in every reading (ids need not be unique).
    while (reader_->next(index, sample))
        if (index == index_) return true;
    return false;
}

std::optional<ReplaySource::Step> RecordingReplay::advance() {
    // The constructor's scanning reader was local, so the first call opens the reader used for
    // playing.
    if (!reader_) reopen();
    FenlarkSampleEx next{};
    double pause = 0;
    if (readNext(next)) {
        // The first sample played keeps a pause of 0.
        if (current_) pause = recordedPauseTicks(*current_, next, periodTicks_);
    } else {
        // Playing stops when not looping, when the round just read played nothing, or when no
        // sample was ever current.
        if (!settings_.loop || playedThisRound_ == 0 || !current_) {
            current_.reset();
            return std::nullopt;
        }
        // This is the last timestamp sent, including the previous rounds' offset.
        const std::uint32_t lastSent = current_->rawTicks + offset_;
        reopen();
        if (!readNext(next)) {
            current_.reset();
            return std::nullopt;
        }
        // The period is at least 1 tick, so a later round's timestamps always move forward.
        const auto period = static_cast<std::uint32_t>(std::max(1L, std::lround(periodTicks_)));
        // The new round's first timestamp lands one period after the last, modulo 2^32. With last
        // 5000, period 40 and first raw 1000, offset_ is 4040 and the timestamp is 5040.
        offset_ = lastSent + period - next.rawTicks;
        pause = period;
    }
    ++playedThisRound_;
    current_ = next;
    // Speed 2 halves the pause.
    return Step{next.rawTicks + offset_, pause / settings_.speed};
}

void RecordingReplay::appendPacket(const StreamConfig& config, const CalibrationData& record,
                                   std::vector<std::uint8_t>& out) const {
    // Nothing is appended before the first advance or after playing ended.
    if (!current_) return;
    appendRecordedPacket(config, current_->rawTicks + offset_, current_->sample, layout_, record,
                         out);
}

std::optional<Quat> RecordingReplay::orientation() const {
    // Only the host filter's orientation holds all four elements; the device's own lacks z.
    if (!current_ || !layout_.fullOrientation) return std::nullopt;
    const float* q = current_->sample.quat;
    return Quat{q[0], q[1], q[2], q[3]};
}

}  // namespace sim
