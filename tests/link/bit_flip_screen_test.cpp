// Bits flipped on the line: values outside the sensors' ranges, timestamps
// off the sampling grid and single values that leap out of line are
// refused; real motion, a clock that jumps and a clock off the grid still
// come through. Each stream is read two ways: with every byte there at
// once, and live, one packet at a time, so that the screen must decide with
// nothing after the candidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "packet_screen.h"
#include "screen_fixture.h"

using namespace Quorvane;
using Quorvane::testing::Bytes;
using Quorvane::testing::encode;
using Quorvane::testing::Screen;
using Quorvane::testing::sensorConfig;

namespace {

TEST(SensorRanges, ReadingsWithinTheSensorsFullScalePassAndOthersFail) {
    // mag x y z, acc x y z, gyr x y z, temperature, orientation w x y
    const float rest[13] = {22, -3, -41, 0.1f, -0.2f, 9.81f, 0.001f, 0, -0.002f, 24, 1, 0, 0};
    const float rawRest[13] = {500, -70, -900, 40, -80, 16384, 3, 0, -2, 2400, 16384, 0, 0};
    const struct {
        const char* what;
        SensorConfig config;
        int index;
        float value;
        bool within;
    } cases[] = {
        {"2 g and the record's scale error", sensorConfig(0x7FF), 4, -24.5f, true},
        {"16 g shock", sensorConfig(0x7FF), 4, 157, false},
        {"2000 deg/s", sensorConfig(0x7FF), 7, 34.9f, true},
        {"4000 deg/s", sensorConfig(0x7FF), 8, -69.8f, false},
        {"field at divider setting 3's full scale", sensorConfig(0x7FF), 0, 1.37e4f, true},
        {"field beyond it", sensorConfig(0x7FF), 0, -1.8e4f, false},
        {"field of a magnet in the lab", sensorConfig(0x7FF), 1, -310543, false},
        {"cold start", sensorConfig(0x7FF), 9, -40, true},
        {"hot", sensorConfig(0x7FF), 9, 125, true},
        {"colder than the chip works", sensorConfig(0x7FF), 9, -41, false},
        {"orientation element at its bound", sensorConfig(0x7FF), 11, -1, true},
        {"orientation element beyond", sensorConfig(0x7FF), 12, 1.01f, false},
        {"NaN", sensorConfig(0x7FF), 3, std::nanf(""), false},
        {"RAW: every count of a 16-bit reading", sensorConfig(0x7FF, 100, true), 2, -32768, true},
        {"RAW: the other end", sensorConfig(0x7FF, 100, true), 6, 32767, true},
        {"RAW: 125 deg C", sensorConfig(0x7FF, 100, true), 9, 12500, true},
        {"RAW: 126 deg C", sensorConfig(0x7FF, 100, true), 9, 12600, false},
        {"RAW: -41 deg C", sensorConfig(0x7FF, 100, true), 9, -4100, false},
        {"RAW: orientation element -1", sensorConfig(0x7FF, 100, true), 10, -16384, true},
        {"RAW: orientation element beyond", sensorConfig(0x7FF, 100, true), 12, 16500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float reading[13];
        std::memcpy(reading, c.config.raw ? rawRest : rest, sizeof reading);
        EXPECT_TRUE(withinSensorRanges(encode(c.config, 1, reading).data(), packetLayout(c.config),
                                       c.config.channels));
        reading[c.index] = c.value;
        const Bytes p = encode(c.config, 1, reading);
        EXPECT_EQ(withinSensorRanges(p.data(), packetLayout(c.config), c.config.channels),
                  c.within);
        // A channel that is not sent cannot spoil the packet.
        SensorConfig without = c.config;
        without.channels = c.index < 10 ? c.config.channels & ~(1 << c.index) : 0x3FF;
        const Bytes q = encode(without, 1, reading);
        EXPECT_TRUE(withinSensorRanges(q.data(), packetLayout(without), without.channels));
    }
    // The magnetometer's range follows the divider: coarser counts reach further.
    SensorConfig fine = sensorConfig(0x7FF);
    fine.magDivider = 7;  // 38 counts per uT: 862 uT
    float strong[13];
    std::memcpy(strong, rest, sizeof strong);
    strong[2] = 1000;
    EXPECT_TRUE(withinSensorRanges(encode(fine, 1, strong).data(), packetLayout(fine), 0x7FF));
    strong[2] = 1200;
    EXPECT_FALSE(withinSensorRanges(encode(fine, 1, strong).data(), packetLayout(fine), 0x7FF));
}

// A tracker turning slowly about z: every value moves a little per sample.
void turning(int n, float (&out)[13]) {
    const float a = 0.01f * static_cast<float>(n);
    const float r[13] = {20 * std::cos(a),
                         20 * std::sin(a),
                         -40,
                         0.05f,
                         -0.1f,
                         9.81f,
                         0.002f,
                         -0.001f,
                         1.0f,
                         25,
                         std::cos(a / 2),
                         0,
                         0};
    std::memcpy(out, r, sizeof r);
}

struct Sent {
    std::vector<Bytes> packets;
    std::vector<uint32_t> stamps;  // the real ones
};

class FlipScreen : public Screen {
  protected:
    // count packets of config on the device's grid from `start`; spoil(n,
    // reading, timestamp) may change packet n before it is encoded.
    Sent make(const SensorConfig& config, uint32_t start, int count,
              const std::function<void(int, float (&)[13], uint32_t&)>& spoil) {
        Sent s;
        for (int n = 0; n < count; ++n) {
            uint32_t t = start + static_cast<uint32_t>(uint64_t(n) * 10000 / config.frequency);
            s.stamps.push_back(t);
            float reading[13];
            turning(n, reading);
            spoil(n, reading, t);
            s.packets.push_back(encode(config, t, reading));
        }
        return s;
    }

    // The samples of the packets, fed all at once or one at a time.
    std::vector<SensorSample> receive(const SensorConfig& config, const Sent& sent, bool live) {
        stream(config);
        if (!live) {
            for (const Bytes& p : sent.packets) io.feed(p);
            return readAll();
        }
        std::vector<SensorSample> got;
        for (const Bytes& p : sent.packets) {
            io.feed(p);
            const std::vector<SensorSample> more = readAll();
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
};

TEST_F(FlipScreen, FlippedTimestampsNeverComeOut) {
    for (const int frequency : {100, 220}) {
        const SensorConfig config = sensorConfig(0x3FF, static_cast<uint16_t>(frequency));
        // At 220 Hz the grid's steps are 45 or 46 ticks: a flip of bit 0
        // can land on the other one, and nothing tells it.
        for (int bit = frequency == 100 ? 0 : 1; bit < 32; ++bit) {
            for (const bool live : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << frequency << " Hz, bit " << bit << (live ? ", live" : ""));
                const Sent sent = make(config, 123456, 30, [&](int n, float(&)[13], uint32_t& t) {
                    if (n == 14) t ^= 1u << bit;
                });
                const uint64_t rejectedBefore = imu->rejectedPackets();
                const std::vector<SensorSample> got = receive(config, sent, live);
                ASSERT_EQ(got.size(), 29u);
                for (std::size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(got[i].timestamp, sent.stamps[i < 14 ? i : i + 1]) << i;
                EXPECT_GE(imu->rejectedPackets(), rejectedBefore + 1);
            }
        }
    }
}

TEST_F(FlipScreen, SingleValuesThatLeapAreRefusedAndMotionIsNot) {
    const struct {
        const char* what;
        uint16_t frequency;
        std::function<void(int, float (&)[13])> change;
        size_t lostAtOnce, lostLive;
    } cases[] = {
        {"sign of the vertical acceleration flipped", 100,
         [](int n, float(&r)[13]) { r[5] = n == 14 ? -r[5] : r[5]; }, 1, 1},
        {"turn rate four times by an exponent bit", 100,
         [](int n, float(&r)[13]) { r[8] = n == 14 ? 4 * r[8] : r[8]; }, 1, 1},
        {"field's high mantissa bit", 100,
         [](int n, float(&r)[13]) { r[2] = n == 14 ? -40 - 16 * 64 : r[2]; }, 1, 1},
        {"temperature doubled", 100, [](int n, float(&r)[13]) { r[9] = n == 14 ? 50 : r[9]; }, 1,
         1},
        // A turn that starts at once: live, the first sample of it waits
        // for nothing and is refused; the next one that agrees is taken.
        {"a turn that starts", 100, [](int n, float(&r)[13]) { r[6] = n >= 14 ? 3 : r[6]; }, 0, 1},
        // Live, the ramp's first sample is refused like the turn's; the
        // rest, each leaping the same way, come through.
        {"a steep ramp of one value", 100,
         [](int n, float(&r)[13]) { r[6] = n >= 14 ? std::min(2.5f * (n - 13), 30.0f) : r[6]; }, 0,
         1},
        {"a knock: every axis of the accelerometer at once", 100,
         [](int n, float(&r)[13]) {
             for (int i = 3; i < 6; ++i) r[i] += n == 14 ? 8 : 0;
         },
         0, 0},
        {"a swing there and back at 10 Hz", 10,
         [](int n, float(&r)[13]) { r[7] = n == 14 ? 4 : r[7]; }, 0, 0},
    };
    for (const auto& c : cases) {
        const SensorConfig config = sensorConfig(0x3FF, c.frequency);
        for (const bool live : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (live ? ", live" : ""));
            const Sent sent =
                make(config, 5000, 30, [&](int n, float(&r)[13], uint32_t&) { c.change(n, r); });
            const std::vector<SensorSample> got = receive(config, sent, live);
            EXPECT_EQ(got.size(), 30 - (live ? c.lostLive : c.lostAtOnce));
            std::set<uint32_t> stamps;
            for (const SensorSample& s : got) stamps.insert(s.timestamp);
            EXPECT_EQ(stamps.count(sent.stamps[14]), live ? 1 - c.lostLive : 1 - c.lostAtOnce);
            EXPECT_EQ(stamps.count(sent.stamps[15]), 1u) << "the sample after it comes out";
        }
    }
}

TEST_F(FlipScreen, JumpingClocksAndClocksOffTheGridAreNotLockedOut) {
    const SensorConfig config = sensorConfig(0x3FF);
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "at once");
        // A device restarted: its clock begins again, on another grid.
        const Sent restarted = make(config, 900000, 40, [](int n, float(&)[13], uint32_t& t) {
            if (n >= 20) t = 7 + static_cast<uint32_t>(n - 20) * 100;
        });
        const std::vector<SensorSample> got = receive(config, restarted, live);
        EXPECT_GE(got.size(), 39u);
        EXPECT_EQ(got.back().timestamp, 7u + 19 * 100);

        // A device whose samples come every 97 ticks at 100 Hz: refused
        // while they might be flips, then taken.
        const Sent drifting = make(config, 1000, 200, [](int n, float(&)[13], uint32_t& t) {
            t = 1000 + static_cast<uint32_t>(n) * 97;
        });
        const std::vector<SensorSample> off = receive(config, drifting, live);
        EXPECT_GE(off.size(), 200u - 2 * PacketScreen::kGridGiveUp);
        EXPECT_EQ(off.back().timestamp, 1000u + 199 * 97);
    }
}

}  // namespace
