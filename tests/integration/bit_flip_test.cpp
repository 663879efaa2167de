// A line that flips bits: the packets carry no checksum, so what the library
// hands on is judged against what the simulated device really sent. No
// timestamp the device never sent, no value outside a sensor's range, and
// hardly a value far from the one sent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "chip_model.h"
#include "packet_source.h"
#include "packet_writer.h"
#include "sensor_config.h"
#include "sensor_stream.h"
#include "sim_fixture.h"

using namespace Quorvane;
using namespace Quorvane::testing;

namespace {

constexpr int kValues = 10;  // channels 0x3FF: mag, acc, gyr xyz, temperature
using Values = std::array<float, kValues>;

// The built-in stream's physics and calibration, with every clean packet's
// values kept by timestamp before the line spoils them. Read here straight
// from the bytes, not with the library's decoder.
class RecordingSource : public sim::PacketSource {
  public:
    RecordingSource() : stream_(motion(), {}, 0, "") {}

    void appendPacket(const sim::ConfigBytes& config, std::uint32_t deviceClock,
                      std::vector<std::uint8_t>& out) override {
        const std::size_t from = out.size();
        stream_.measure(deviceClock, sim::StreamConfig::from(config), record_, out);
        Values v;
        if (out.size() - from != 6 + 4 * kValues) return;  // another layout: not recorded
        std::memcpy(v.data(), out.data() + from + 5, sizeof v);
        std::lock_guard lock(mutex_);
        sent_[deviceClock] = v;
    }

    std::map<std::uint32_t, Values> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    static sim::Motion motion() {
        sim::Motion m;  // the random trajectory: rests, fast turns, accelerations
        m.seed = 4;
        return m;
    }

    sim::SensorStream stream_;
    const CalibrationData record_ = sim::factoryCalibration(sim::ChipModel::unit());
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Values> sent_;
};

// What the tracker's sensors can read in float mode with the test's magnetometer
// divider setting 3: accelerometer +-2 g, gyroscope +-2000 deg/s,
// magnetometer 32768 counts at 38 * 256 / 4096 counts per uT, temperature
// -40..125 deg C. A value off by 5 % of its sensor's range is a gross error.
struct Range {
    float low, high;
};
constexpr float kMagFullScale = 32768.0f / (38.0f * 256 / 4096);
constexpr Range kRanges[kValues] = {{-kMagFullScale, kMagFullScale},
                                    {-kMagFullScale, kMagFullScale},
                                    {-kMagFullScale, kMagFullScale},
                                    {-19.62f, 19.62f},
                                    {-19.62f, 19.62f},
                                    {-19.62f, 19.62f},
                                    {-34.91f, 34.91f},
                                    {-34.91f, 34.91f},
                                    {-34.91f, 34.91f},
                                    {-40.0f, 125.0f}};

struct Tally {
    std::size_t delivered = 0;
    std::size_t neverSent = 0;    // timestamps the device did not send
    std::size_t outOfRange = 0;   // samples with a value no sensor reads
    std::size_t gross = 0;        // samples with a value off by > 5 % of its range
    std::size_t slightlyOff = 0;  // samples with a value off, but by less
    std::size_t backwards = 0;    // samples not later than the one before
};

Tally tally(const std::vector<SensorSample>& got, const std::map<std::uint32_t, Values>& sent) {
    Tally t;
    t.delivered = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const SensorSample& s = got[i];
        if (i > 0 && !timestampFollows(got[i - 1].timestamp, s.timestamp)) ++t.backwards;
        float values[kValues];
        std::memcpy(values, s.mag, sizeof values);  // mag, acc, gyr, temperature in a row
        bool outside = false, far = false, off = false;
        const auto truth = sent.find(s.timestamp);
        for (int k = 0; k < kValues; ++k) {
            const Range r = kRanges[k];
            outside |= !(values[k] >= r.low && values[k] <= r.high);
            if (truth == sent.end()) continue;
            const float error = std::fabs(values[k] - truth->second[k]);
            far |= !(error <= 0.05f * (r.high - r.low) / 2);
            off |= error != 0;
        }
        t.neverSent += truth == sent.end();
        t.outOfRange += outside;
        t.gross += far;
        t.slightlyOff += off && !far;
    }
    return t;
}

TEST(BitFlips, OneFlipPerThousandBytesPassesNoForgedSample) {
    auto source = std::make_shared<RecordingSource>();
    sim::Options o = simOptions("FLIPS");
    o.packetSource = source;
    o.faults.flipBitsPer = 1000;
    o.environment.noiseSeed = 11;  // the places of the flips
    sim::TrackerSim device(o);
    Connection c(device);
    c.imu->setConfig(sensorConfig(0x3FF, 100));
    c.imu->startStreaming();
    // 20 s of stream at 100 Hz.
    constexpr std::uint64_t kPackets = 2000;
    std::vector<SensorSample> got;
    got.reserve(kPackets + 100);
    while (device.packetsSent() < kPackets) {
        SensorSample s{};
        if (!c.imu->tryReadPacket(&s)) got.push_back(s);
    }
    c.imu->stopStreaming(false);

    const std::uint64_t flips = device.flippedBits();
    const std::uint64_t rejected = c.imu->rejectedPackets();
    const Tally t = tally(got, source->sent());
    std::cout << "[   FLIPS  ] " << flips << " bits flipped in " << device.packetsSent()
              << " packets: " << t.delivered << " samples, " << rejected << " refused, "
              << t.neverSent << " never sent, " << t.outOfRange << " out of range, " << t.gross
              << " off by > 5 % of range, " << t.slightlyOff << " off by less, " << t.backwards
              << " not later than the one before\n";

    ASSERT_GT(flips, 60u) << "the line was not noisy enough to tell anything";
    EXPECT_EQ(t.neverSent, 0u);
    EXPECT_EQ(t.backwards, 0u);
    EXPECT_EQ(t.outOfRange, 0u);
    EXPECT_LE(t.gross, 2u);
    // The screen refuses spoilt packets, not the stream: each flip costs its
    // packet at most (a frame byte hit can cost the next one too, rarely).
    EXPECT_GE(t.delivered + flips, device.packetsSent() - 1);
}

}  // namespace
