// The packets a replayed recording makes: recorded floats go out with the
// same bits, recorded counts as the same counts, what the recording lacks as
// 0, whatever layout the host asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chip_model.h"
#include "packet_writer.h"
#include "recorded_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The wire's little-endian values, built here from the documented layout.
void put(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes floatPacket(std::uint32_t timestamp, const std::vector<float>& values) {
    Bytes out{'A'};
    put(out, timestamp, 4);
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put(out, bits, 4);
    }
    out.push_back('Z');
    return out;
}
Bytes countPacket(std::uint32_t timestamp, const std::vector<int>& values) {
    Bytes out{'A'};
    put(out, timestamp, 4);
    for (int v : values) put(out, static_cast<std::uint16_t>(v), 2);
    out.push_back('Z');
    return out;
}

sim::StreamConfig config(unsigned channels, bool raw) {
    sim::StreamConfig c;
    c.channels = channels;
    c.raw = raw;
    c.frequency = 100;
    c.magDivider = 3;
    return c;
}

SensorSample floatSample() {
    // Values whose bits a conversion through double or text would change:
    // a negative zero, a subnormal, the smallest step above 1.
    return {7,      {-0.0f, 1e-40f, 1.00000012f}, {0.1f, -9.81f, 3.3e-5f}, {1e-3f, -2.5f, 7.0f},
            24.36f, {-0.6f, 0.48f, -0.64f, 0.0f}};
}

SensorSample countSample() {
    return {7, {-32768, 32767, 0}, {16384, -1, 2}, {-16, 300, -300}, 2512, {16384, 0, 0, 0}};
}

struct Case {
    const char* name;
    sim::RecordedLayout recorded;
    SensorSample sample;
    sim::StreamConfig asked;
    Bytes expected;
};

TEST(ReplayPacket, RecordedValuesGoOutUnchangedAndMissingOnesAsZero) {
    const SensorSample f = floatSample();
    const SensorSample c = countSample();
    const Case cases[] = {
        {"float recording, float asked: every channel with its bits",
         {0x7FF, false, false},
         f,
         config(0x7FF, false),
         floatPacket(500, {-0.0f, 1e-40f, 1.00000012f, 0.1f, -9.81f, 3.3e-5f, 1e-3f, -2.5f, 7.0f,
                           24.36f, -0.6f, 0.48f, -0.64f})},
        {"RAW recording, RAW asked: the same counts, saturated ones included",
         {0x3FF, true, false},
         c,
         config(0x207, true),
         countPacket(500, {-32768, 32767, 0, 2512})},
        {"channels the recording lacks go out as 0",
         {0x03F, false, false},
         f,
         config(0x7C0, false),
         floatPacket(500, {0, 0, 0, 0, 0, 0, 0})},
        {"the host filter's orientation with w < 0 goes out with w >= 0, signs changed only",
         {0x3FF, false, true},
         f,
         config(0x400, false),
         floatPacket(500, {0.6f, -0.48f, 0.64f})},
        {"float recording, RAW asked: no counts for the sensors, the orientation scaled",
         {0x3FF, false, true},
         f,
         config(0x601, true),
         countPacket(500, {0, 0, 9830, -7864, 10486})},
        {"the device's orientation in RAW goes out as the same counts",
         {0x400, true, false},
         c,
         config(0x400, true),
         countPacket(500, {16384, 0, 0})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes out;
        sim::appendRecordedPacket(k.asked, 500, k.sample, k.recorded,
                                  sim::factoryCalibration(sim::ChipModel::unit()), out);
        EXPECT_EQ(out, k.expected);
        EXPECT_EQ(out.size(), sim::packetSize(k.asked));
    }
}

// A device in float mode turns replayed RAW counts into physical values with
// its record, as it does its own readings.
TEST(ReplayPacket, RecordedCountsAskedInFloatModeGetTheCalibrationRecord) {
    const sim::PhysicalReading physical{{0.5, -1.0, 9.7}, {0.1, -0.2, 0.3}, {20, -5, -40}, 31.0};
    const sim::RawReading raw = sim::toRaw(sim::ChipModel::unit(), physical, 3);
    SensorSample s{};
    for (int i = 0; i < 3; ++i) {
        s.mag[i] = raw.mag[i];
        s.acc[i] = raw.acc[i];
        s.gyr[i] = raw.gyr[i];
    }
    s.temperature = raw.temperature;
    Bytes out;
    sim::appendRecordedPacket(config(0x3FF, false), 9, s, {0x3FF, true, false},
                              sim::factoryCalibration(sim::ChipModel::unit()), out);
    ASSERT_EQ(out.size(), 6u + 4 * 10);
    std::vector<double> values;
    for (int v = 0; v < 10; ++v) {
        float f;
        std::memcpy(&f, out.data() + 5 + 4 * v, sizeof f);
        values.push_back(f);
    }
    const double expected[10] = {20, -5, -40, 0.5, -1.0, 9.7, 0.1, -0.2, 0.3, 31.0};
    // Within about half a count of each chip (the magnetometer's is 0.42 uT
    // at this divider).
    const double tolerance[10] = {0.3, 0.3, 0.3, 0.01, 0.01, 0.01, 0.005, 0.005, 0.005, 0.02};
    for (int v = 0; v < 10; ++v) EXPECT_NEAR(values[v], expected[v], tolerance[v]) << "value " << v;
}

TEST(ReplayPacket, CountsOfStoredValuesAreRoundedAndSaturated) {
    EXPECT_EQ(sim::recordedCount(-32768.0f), -32768);
    EXPECT_EQ(sim::recordedCount(1e9f), 32767);
    EXPECT_EQ(sim::recordedCount(-1e9f), -32768);
    EXPECT_EQ(sim::recordedCount(2.6f), 3);
    EXPECT_EQ(sim::recordedCount(NAN), 0);
}

}  // namespace
