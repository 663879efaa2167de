/*
 * Builds the packet of one replayed sample: an 'A' byte, the little-endian 32-bit timestamp, each
 * sensor channel the host's config selects in bit order 0..9, then three orientation elements if
 * bit 10 is set, and a closing 'Z'. Each value is picked by comparing the configured mode with the
 * recording's. Matching modes copy the recorded value. RAW counts played in float mode go through
 * calibratedFromCounts and the device's calibration record. Channels the recording lacks go out as
 * 0.
 */
#include "recorded_packet.h"

#include <cmath>
#include <cstring>

#include "chip_model.h"

namespace sim {
namespace {

constexpr unsigned kOrientationBit = 0x400;

// Low byte first: 0x12345678 appends 78 56 34 12.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putFloat(std::vector<std::uint8_t>& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, bits);
}

// The int16's two's-complement bits, low byte first; -1 appends FF FF.
void putCount(std::vector<std::uint8_t>& out, std::int16_t count) {
    const auto u = static_cast<std::uint16_t>(count);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

// Channel bit 0..9: mag x, y, z, acc x, y, z, gyr x, y, z, temperature, the
// order of SensorSample's floats after the timestamp.
float channelValue(const SensorSample& s, unsigned bit) {
    // The offset 4 * bit relies on the ten floats lying back to back from mag, so bit 9
    // (temperature) is read 36 bytes past mag.
    float value;
    std::memcpy(&value,
                reinterpret_cast<const unsigned char*>(&s) + offsetof(SensorSample, mag) + 4 * bit,
                sizeof value);
    return value;
}

// The device's float values for recorded RAW counts: its record applied,
// as for its own readings.
CalibratedReading calibratedFromCounts(const SensorSample& s, const RecordedLayout& recorded,
                                       const CalibrationData& record, unsigned magDivider) {
    // A channel the recording lacks enters the calibration as count 0 rather than being skipped,
    // so every RawReading field is set.
    auto count = [&](unsigned bit) -> std::int16_t {
        return (recorded.channels >> bit) & 1u ? recordedCount(channelValue(s, bit)) : 0;
    };
    RawReading raw{};
    for (unsigned i = 0; i < 3; ++i) {
        raw.mag[i] = count(i);
        raw.acc[i] = count(3 + i);
        raw.gyr[i] = count(6 + i);
    }
    raw.temperature = count(9);
    return applyCalibration(record, raw, magDivider);
}

}  // namespace

std::int16_t recordedCount(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 32767) return 32767;
    if (value <= -32768) return -32768;
    return static_cast<std::int16_t>(std::lround(value));
}

void appendRecordedPacket(const StreamConfig& config, std::uint32_t timestamp,
                          const SensorSample& sample, const RecordedLayout& recorded,
                          const CalibrationData& record, std::vector<std::uint8_t>& out) {
    out.push_back('A');
    putU32(out, timestamp);
    // Only RAW recordings played in float mode need the calibration step; it is computed once,
    // before the loop, for all ten channels.
    const bool converted = recorded.raw && !config.raw;
    CalibratedReading calibrated{};
    if (converted) calibrated = calibratedFromCounts(sample, recorded, record, config.magDivider);
    for (unsigned bit = 0; bit < 10; ++bit) {
        if (!(config.channels & (1u << bit))) continue;
        const bool held = (recorded.channels >> bit) & 1u;
        if (config.raw) {
            // RAW mode over a float recording has no counts to send, so every channel is 0.
            putCount(out, held && recorded.raw ? recordedCount(channelValue(sample, bit)) : 0);
        } else if (!held) {
            putFloat(out, 0);
        } else if (converted) {
            // Bits 0..8 pick vector bit / 3 and element bit % 3; bit 7, for example, is gyr y.
            const Vec3* vectors[3] = {&calibrated.mag, &calibrated.acc, &calibrated.gyr};
            putFloat(out, static_cast<float>(bit == 9 ? calibrated.temperature
                                                      : (*vectors[bit / 3])[bit % 3]));
        } else {
            putFloat(out, channelValue(sample, bit));
        }
    }
    if (config.channels & kOrientationBit) {
        // A host-filter quaternion counts as held even when the recorded channels lack bit 10.
        const bool held = recorded.fullOrientation || (recorded.channels & kOrientationBit);
        // The host filter's quaternion may have w < 0; the device sends w >= 0.
        const bool flip = recorded.fullOrientation && sample.quat[0] < 0;
        for (int i = 0; i < 3; ++i) {
            const float q = held ? (flip ? -sample.quat[i] : sample.quat[i]) : 0.0f;
            // In the same mode the value passes as it is (counts saturated again). Across modes it
            // is scaled: float 0.5 becomes 8192 counts, and recorded count 16384 becomes 1.0.
            if (config.raw == recorded.raw)
                config.raw ? putCount(out, recordedCount(q)) : putFloat(out, q);
            else if (config.raw)
                putCount(out, recordedCount(static_cast<float>(q * kOrientationCounts)));
            else
                putFloat(out, static_cast<float>(q / kOrientationCounts));
        }
    }
    // The closing byte follows the last value whatever the channel selection, even when no channel
    // is selected.
    out.push_back('Z');
}

}  // namespace sim
