// Tells real data packets from false ones. Packets carry no checksum, only
// their frame: 'A' ... 'Z'. Once the stream has lost its step (garbage, a
// dropped byte, a bad end), the search for the next 'A' meets 'A' bytes
// inside timestamps and values, and now and then the byte where such a false
// packet would end happens to be 'Z'. The screen judges every framed
// candidate by what else must hold for a real packet.
#pragma once

#include <cstdint>

#include "packet_decoder.h"

namespace Quorvane {

class PacketScreen {
  public:
    enum class Verdict { Accept, Reject, NeedMore };

    // Line noise between two packets that the screen looks past when it
    // looks for the packets that follow a candidate.
    static constexpr int kMaxNoise = 16;
    // Candidates in a row refused for their clock after which the sampling
    // grid is no longer asked for (until restart): a device whose clock
    // does not keep the configured rate then still gets through, judged by
    // the looser rule of steps that follow and agree.
    static constexpr int kGridGiveUp = 16;
    // The stream starts afresh: the next byte begins a packet, and no
    // timestamp is known yet.
    void restart();
    // A start byte was dropped (a packet with a bad end): the next 'A' may
    // lie inside its values. Line noise before a start byte loses nothing.
    void lostStep();

    // Judges the framed candidate at bytes[0] (bytes[0..available-1], with
    // available >= layout.length and the end byte already checked) and
    // remembers an accepted packet's timestamp and values. Refused are
    // candidates whose values are no readings (plausibleValues) or lie
    // outside the sensors' ranges (withinSensorRanges). Accepted are the
    // rest when their timestamp lies on the sampling grid after the last
    // accepted one, or when they start a stream with nothing lost before
    // them. Any other candidate (the step lost before any packet was
    // accepted, a flipped timestamp, or a clock that jumped: a long pause, a
    // restarted device) is accepted only when the two packets after it, each
    // found at the first 'A' within kMaxNoise bytes, continue its clock on
    // the grid; until they are in, the verdict is NeedMore, unless `quiet`
    // says that no more bytes are coming for now: then what has arrived
    // after the candidate must not speak against it, and once the stream
    // had a clock, one packet at least must have arrived to speak for it
    // (else it is refused, and the next packet that continues its clock is
    // taken). A steady channel repeats its value bytes from packet to
    // packet, and a false start inside them repeats with it, but its
    // "timestamps" are float bits that wander. Last, at 40 Hz and faster, a
    // candidate with one value that leaped away from the last accepted
    // packet while no other value moved (isolatedLeap) waits for the packet
    // after it, and is refused when that one comes back in line: one value
    // out of line in one sample is a flipped bit, not motion. On a quiet line
    // it is refused outright; a leap the way the last packet or the refused
    // one leaped (a step, a steep ramp) is taken. Keeps nothing of the bytes.
    Verdict judge(const unsigned char* bytes, int available, const PacketLayout& layout,
                  int32_t channels, bool quiet = false);

  private:
    static constexpr int kMaxValues = 13;

    Verdict chainConfirms(const unsigned char* bytes, int available, const PacketLayout& layout,
                          bool quiet) const;
    // The one value that leaped: its index in wire order (-1: none), and
    // whether upwards.
    struct Leap {
        int at = -1;
        bool up = false;
        bool operator==(const Leap& o) const { return at >= 0 && at == o.at && up == o.up; }
    };
    // Also tells which value leaped, when one alone did.
    Verdict isolatedLeap(const unsigned char* bytes, int available, const PacketLayout& layout,
                         int32_t channels, bool quiet, Leap* leap) const;
    bool stepFits(uint32_t previous, uint32_t next, int frequency) const;
    Verdict reject(bool clock);

    bool anchored_ = false;  // last_ holds the timestamp of an accepted packet
    uint32_t last_ = 0;
    bool aligned_ = true;  // the next candidate starts where a packet ended
    bool gridTrusted_ = true;
    int misfits_ = 0;                    // candidates in a row refused for their clock
    float lastValues_[kMaxValues] = {};  // of the packet at last_, in wire order
    // The candidate refused last, for its clock or for a leap, when nothing
    // after it could speak for it: a packet that agrees with it is taken.
    bool refusedClock_ = false;
    uint32_t refusedStamp_ = 0;
    Leap refusedLeap_;
    Leap lastLeap_;  // of the packet at last_
};

// Whether every value of the complete packet at `packet` lies within what the
// tracker's sensors can read, with a quarter more for the calibration record
// (scale errors, misalignment, offsets). Float mode: acceleration 2 g (19.62
// m/s^2), angular rate 2000 deg/s (34.9 rad/s), field 32768 counts at
// 38 * divider / 4096 counts per uT (divider 2^(magDivider + 5)),
// temperature -40..125 deg C, orientation elements 1. RAW mode: the 16-bit
// readings take every value, except temperature (100 counts per deg C) and
// orientation (16384 counts per unit).
bool withinSensorRanges(const unsigned char* packet, const PacketLayout& layout, int32_t channels);

}  // namespace Quorvane
