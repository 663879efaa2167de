// A recording played back by the device in place of its sensors. The source
// says when each recorded sample was taken and what it holds; the serving
// thread paces, packs, faults and sends the packets as it does its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packet_writer.h"
#include "quorvane.h"
#include "vec_math.h"

namespace sim {

// What tracker_sim --replay plays, and how.
struct ReplaySettings {
    std::string file;
    std::string tracker;  // id; empty: the file's only tracker
    double speed = 1;     // > 0: 2 plays twice as fast
    bool loop = false;    // start over after the last sample
};

class ReplaySource {
  public:
    virtual ~ReplaySource() = default;

    struct Step {
        std::uint32_t timestamp;  // device clock the packet carries (100 us, wraps)
        // Device ticks since the previous sample at the pace it is played
        // (the recorded pace over the speed); 0 for the first.
        double pauseTicks;
    };

    // Moves on to the next sample; nothing when the recording has ended
    // (a looping source starts over instead). Throws std::runtime_error
    // naming the file when it can't be read on. Serving thread only.
    virtual std::optional<Step> advance() = 0;

    // Appends the packet of the current sample in the layout of config;
    // record is the calibration the device holds (float values made from
    // recorded RAW counts use it). Serving thread only.
    virtual void appendPacket(const StreamConfig& config, const CalibrationData& record,
                              std::vector<std::uint8_t>& out) const = 0;

    // Q_SW of the current sample when the recording holds the whole
    // orientation, for the truth log. Serving thread only.
    virtual std::optional<Quat> orientation() const = 0;
};

}  // namespace sim
