// The packet of a recorded sample, in whatever layout the host configured:
// the recorded values go out unchanged (float mode: the same float bits;
// RAW mode: the same counts), a channel the recording lacks goes out as 0.
// A device set to float mode that replays RAW counts applies its
// calibration record to them, as it does to its own readings; one set to
// RAW mode that replays float values has no counts to send and sends 0 for
// the sensor channels. The orientation (channel bit 10) is w, x, y of the
// recorded Q_SW with w >= 0 (an exact change of signs), 16384 counts per
// unit in RAW mode.
#pragma once

#include <cstdint>
#include <vector>

#include "packet_writer.h"
#include "quorvane.h"

namespace sim {

// What a recording holds for its tracker.
struct RecordedLayout {
    unsigned channels = 0;         // channel bits 0..10 the samples carry
    bool raw = false;              // the values are RAW counts
    bool fullOrientation = false;  // quat holds all four elements (the host filter's)
};

void appendRecordedPacket(const StreamConfig& config, std::uint32_t timestamp,
                          const SensorSample& sample, const RecordedLayout& recorded,
                          const CalibrationData& record, std::vector<std::uint8_t>& out);

// The count a RAW value stored as a float stands for: rounded, saturated at
// the int16 limits, 0 for NaN.
std::int16_t recordedCount(float value);

}  // namespace sim
