#include "packet_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Quorvane {
namespace {

constexpr int kFound = 0;
constexpr int kNone = -1;
constexpr int kUndecided = -2;

// Offset of the first start byte in bytes[from .. from + kMaxNoise] into
// *at: kFound, kNone when there is none, kUndecided while those bytes have
// not all arrived.
int nextStart(const unsigned char* bytes, int available, int from, int* at) {
    const int end = from + PacketScreen::kMaxNoise + 1;
    const int searched = (available < end ? available : end) - from;
    if (searched > 0) {
        const void* hit = std::memchr(bytes + from, kPacketStart, static_cast<size_t>(searched));
        if (hit) {
            *at = static_cast<int>(static_cast<const unsigned char*>(hit) - bytes);
            return kFound;
        }
    }
    return available >= end ? kNone : kUndecided;
}

// Full scale of each kind of value, in the packet's own units: what the
// sensor reads at most on either side (temperature: its span's middle and
// half width).
struct Scale {
    float centre, half;
};

constexpr float kGravity = 9.81f;
constexpr float kAccFullScale = 2 * kGravity;                   // m/s^2
constexpr float kGyrFullScale = 2000 * 3.14159265f / 180;       // rad/s
constexpr float kMagCountsPerMicrotesla = 38;                   // at divider 4096
constexpr float kTemperatureLow = -40, kTemperatureHigh = 125;  // deg C
constexpr float kTemperatureCounts = 100;                       // RAW, per deg C
constexpr float kOrientationCounts = 16384;                     // RAW, per unit
constexpr float kRawFullScale = 32768;
// Room for the calibration record's scale errors, misalignment and offsets.
constexpr float kCalibrationMargin = 1.25f;
// A value that moved by more than this share of its full scale since the
// last sample has leaped.
constexpr float kLeap = 0.05f;
// Longest span from the last accepted packet to the one after a candidate
// over which a leap that comes back is taken for a flipped bit: 50 ms, too
// short for motion to go there and back.
constexpr uint32_t kLeapSpan = 500;

Scale scaleOf(int channel, const PacketLayout& layout) {
    const bool raw = layout.valueSize == 2;
    const float temperatureCentre = (kTemperatureHigh + kTemperatureLow) / 2;
    const float temperatureHalf = (kTemperatureHigh - kTemperatureLow) / 2;
    if (channel == 9)
        return raw ? Scale{temperatureCentre * kTemperatureCounts,
                           temperatureHalf * kTemperatureCounts}
                   : Scale{temperatureCentre, temperatureHalf};
    if (channel >= 10) return {0, raw ? kOrientationCounts : 1.0f};
    if (raw) return {0, kRawFullScale};
    if (channel >= 6) return {0, kGyrFullScale};
    if (channel >= 3) return {0, kAccFullScale};
    const float divider = static_cast<float>(1 << (layout.magDivider + 5));
    return {0, kRawFullScale * 4096 / (kMagCountsPerMicrotesla * divider)};
}

// The values of the packet at `packet` in wire order into values[], and the
// channel of each (0..9, 10 for the orientation elements); returns the count.
int readValues(const unsigned char* packet, const PacketLayout& layout, int32_t channels,
               float* values, int* channelOf) {
    int n = 0;
    const unsigned char* p = packet + 5;
    const auto take = [&](int channel) {
        if (layout.valueSize == 2) {
            int16_t raw;
            std::memcpy(&raw, p, sizeof raw);
            values[n] = raw;
        } else {
            std::memcpy(&values[n], p, sizeof(float));
        }
        channelOf[n++] = channel;
        p += layout.valueSize;
    };
    for (int bit = 0; bit < 10; ++bit)
        if (channels & (1 << bit)) take(bit);
    if (layout.orientation)
        for (int i = 0; i < 3; ++i) take(10);
    return n;
}

}  // namespace

bool withinSensorRanges(const unsigned char* packet, const PacketLayout& layout, int32_t channels) {
    float values[13];
    int channelOf[13];
    const int n = readValues(packet, layout, channels, values, channelOf);
    for (int i = 0; i < n; ++i) {
        const int channel = channelOf[i];
        const Scale s = scaleOf(channel, layout);
        // The sensors' calibrated readings get the margin; temperature and
        // the unit quaternion's elements are not scaled by the record.
        const float reach =
            channel <= 8 && layout.valueSize == 4 ? s.half * kCalibrationMargin : s.half;
        // Float rounding of a unit quaternion's elements.
        const float slack = channel == 10 ? (layout.valueSize == 2 ? 1.0f : 1e-3f) : 0.0f;
        if (!(std::fabs(values[i] - s.centre) <= reach + slack)) return false;  // NaN too
    }
    return true;
}

void PacketScreen::restart() {
    anchored_ = false;
    aligned_ = true;
    gridTrusted_ = true;
    misfits_ = 0;
    refusedClock_ = false;
    refusedLeap_ = Leap{};
    lastLeap_ = Leap{};
}

void PacketScreen::lostStep() {
    aligned_ = false;
}

PacketScreen::Verdict PacketScreen::reject(bool clock) {
    aligned_ = false;  // the caller drops the start byte
    if (clock && ++misfits_ >= kGridGiveUp) gridTrusted_ = false;
    return Verdict::Reject;
}

bool PacketScreen::stepFits(uint32_t previous, uint32_t next, int frequency) const {
    if (!timestampFollows(previous, next)) return false;
    if (!gridTrusted_ || frequency <= 0) return true;
    // The device samples at floor(k * 10000 / frequency) ticks: n periods
    // later is floor or ceil of n * 10000 / frequency ticks later, exactly n
    // periods when that is whole. Within one tick of the grid, then.
    const int64_t step = static_cast<uint32_t>(next - previous);
    const int64_t periods = (step * frequency + 5000) / 10000;
    const int64_t apart = step * frequency - periods * 10000;  // in 1/frequency ticks
    return periods >= 1 && std::llabs(apart) < frequency;
}

PacketScreen::Verdict PacketScreen::judge(const unsigned char* bytes, int available,
                                          const PacketLayout& layout, int32_t channels,
                                          bool quiet) {
    if (!plausibleValues(bytes, layout, channels) || !withinSensorRanges(bytes, layout, channels))
        return reject(false);
    const uint32_t timestamp = packetTimestamp(bytes);
    Leap leap;
    if (!anchored_ ? !aligned_ : !stepFits(last_, timestamp, layout.frequency)) {
        // A clock the packet refused just before continues on the grid: the
        // clock jumped (a pause, a restarted device), and two packets agree.
        const bool continues =
            anchored_ && refusedClock_ && stepFits(refusedStamp_, timestamp, layout.frequency);
        const Verdict chain =
            continues ? Verdict::Accept : chainConfirms(bytes, available, layout, quiet);
        if (chain == Verdict::NeedMore) return chain;
        if (chain == Verdict::Reject) {
            refusedClock_ = anchored_;
            refusedStamp_ = timestamp;
            return reject(true);
        }
    } else if (anchored_) {
        const Verdict verdict = isolatedLeap(bytes, available, layout, channels, quiet, &leap);
        if (verdict == Verdict::NeedMore) return verdict;
        if (verdict == Verdict::Reject) {
            refusedLeap_ = leap;
            return reject(false);
        }
    }
    anchored_ = true;
    last_ = timestamp;
    aligned_ = true;
    misfits_ = 0;
    refusedClock_ = false;
    refusedLeap_ = Leap{};
    lastLeap_ = leap;
    int channelOf[kMaxValues];
    readValues(bytes, layout, channels, lastValues_, channelOf);
    return Verdict::Accept;
}

PacketScreen::Verdict PacketScreen::chainConfirms(const unsigned char* bytes, int available,
                                                  const PacketLayout& layout, bool quiet) const {
    // On a quiet line, what has arrived after the candidate must continue
    // its clock. A stream that had a clock asks for one packet at least; a
    // stream not yet anchored takes the candidate with nothing against it.
    uint32_t stamps[3] = {packetTimestamp(bytes), 0, 0};
    int at = 0;
    for (int n = 1; n < 3; ++n) {
        const int found = nextStart(bytes, available, at + layout.length, &at);
        if (found == kNone) return Verdict::Reject;
        if (found == kUndecided || at + 5 > available) {
            if (!quiet) return Verdict::NeedMore;
            return n == 1 && anchored_ ? Verdict::Reject : Verdict::Accept;
        }
        stamps[n] = packetTimestamp(bytes + at);
        if (!stepFits(stamps[n - 1], stamps[n], layout.frequency)) return Verdict::Reject;
    }
    // Steps on the grid may differ by whole periods (a sample skipped); the
    // looser rule without the grid asks for steps that agree.
    if (gridTrusted_ && layout.frequency > 0) return Verdict::Accept;
    const uint32_t step1 = stamps[1] - stamps[0];
    const uint32_t step2 = stamps[2] - stamps[1];
    const uint32_t apart = step1 > step2 ? step1 - step2 : step2 - step1;
    return apart <= 2 ? Verdict::Accept : Verdict::Reject;
}

PacketScreen::Verdict PacketScreen::isolatedLeap(const unsigned char* bytes, int available,
                                                 const PacketLayout& layout, int32_t channels,
                                                 bool quiet, Leap* leap) const {
    float values[kMaxValues];
    int channelOf[kMaxValues];
    const int count = readValues(bytes, layout, channels, values, channelOf);
    // Over a longer span than this, motion can go there and back.
    if (packetTimestamp(bytes) - last_ > kLeapSpan / 2) return Verdict::Accept;
    // Motion may take a value further the more samples were lost between.
    const int64_t periods = std::max<int64_t>(
        1, (int64_t{packetTimestamp(bytes) - last_} * layout.frequency + 5000) / 10000);
    float limit[kMaxValues];
    int leaps = 0;
    Leap found;
    for (int i = 0; i < count; ++i) {
        limit[i] = kLeap * scaleOf(channelOf[i], layout).half * static_cast<float>(periods);
        if (std::fabs(values[i] - lastValues_[i]) <= limit[i]) continue;
        ++leaps;
        found = {i, values[i] > lastValues_[i]};
    }
    // One value out of line and no other that moved; more is motion, and so
    // is a leap the way the last packet leaped, or the one refused after
    // it: a step or a steep ramp of one value.
    if (leaps != 1) return Verdict::Accept;
    *leap = found;
    if (found == lastLeap_ || found == refusedLeap_) return Verdict::Accept;
    // The packet after the candidate decides. When there is none close
    // behind it (line noise, a broken frame, a gap), nothing speaks against
    // the candidate; while it is on its way, the candidate waits, but on a
    // quiet line it is refused: should it be motion, the next packet that
    // leaps the same way is taken.
    int at = 0;
    const int next = nextStart(bytes, available, layout.length, &at);
    if (next == kNone) return Verdict::Accept;
    if (next == kUndecided || at + layout.length > available)
        return quiet ? Verdict::Reject : Verdict::NeedMore;
    const unsigned char* following = bytes + at;
    if (following[layout.length - 1] != kPacketEnd ||
        packetTimestamp(following) - last_ > kLeapSpan ||
        !stepFits(packetTimestamp(bytes), packetTimestamp(following), layout.frequency))
        return Verdict::Accept;
    float after[kMaxValues];
    readValues(following, layout, channels, after, channelOf);
    // The leaping value out of line with both neighbours, which agree
    // closely: a bit flipped. Anything else is motion.
    const int i = found.at;
    const bool fromNext = std::fabs(values[i] - after[i]) > limit[i];
    const bool neighboursAgree = std::fabs(after[i] - lastValues_[i]) <= limit[i] / 4;
    return fromNext && neighboursAgree ? Verdict::Reject : Verdict::Accept;
}

}  // namespace Quorvane
