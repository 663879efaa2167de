// The host-time truth of the simulator: when each sample was taken on the
// host's clock, a device clock that runs off rate, and the arrival jitter
// that holds packets back between the line and the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "arrival_jitter.h"
#include "stream_host.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(ArrivalJitter, FloorZeroWithALongTailAndSeeded) {
    sim::ArrivalJitter off(0, 1);
    EXPECT_FALSE(off.on());
    EXPECT_EQ(off.next().count(), 0);

    sim::ArrivalJitter a(1.0, 7), b(1.0, 7), c(1.0, 8);
    std::vector<double> ms;
    bool sameAsB = true, sameAsC = true;
    for (int i = 0; i < 20000; ++i) {
        const auto d = a.next();
        sameAsB = sameAsB && d == b.next();
        sameAsC = sameAsC && d == c.next();
        ms.push_back(static_cast<double>(d.count()) * 1e-6);
    }
    EXPECT_TRUE(sameAsB) << "a seed gives one sequence";
    EXPECT_FALSE(sameAsC);
    std::sort(ms.begin(), ms.end());
    EXPECT_GE(ms.front(), 0.0);
    EXPECT_LT(ms.front(), 0.01) << "some packets wait almost nothing: the envelope is reachable";
    const double withinFrame =
        static_cast<double>(std::upper_bound(ms.begin(), ms.end(), 1.0) - ms.begin()) / ms.size();
    EXPECT_GT(withinFrame, 0.88);
    EXPECT_LT(withinFrame, 0.95) << "one in ten waits on";
    EXPECT_GT(ms[ms.size() * 999 / 1000], 5.0) << "a tail of several frames";
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    EXPECT_NEAR(mean, 0.5 + 0.1 * 2.0, 0.05);
}

// Streams 100 Hz packets of ten channels and collects them with the
// simulator's record of when each was sampled and written.
struct Timed {
    std::uint32_t timestamp;
    Clock::time_point sampled;
    Clock::time_point written;
};

std::vector<Timed> streamTimed(sim::TrackerSim& tracker, std::size_t count) {
    HostTerminal host(tracker.devicePath());
    if (!host.raw() || !restartStream(tracker, host, streamConfig(0x3FF, false, 100))) return {};
    std::vector<Timed> got;
    for (const Packet& p : receivePackets(host, {0x3FF, false}, count)) {
        const auto sampled = tracker.sampledAt(p.timestamp);
        std::optional<Clock::time_point> written;
        eventually([&] { return (written = tracker.packetWrittenAt(p.timestamp)).has_value(); });
        if (!sampled || !written) return {};
        got.push_back({p.timestamp, *sampled, *written});
    }
    return got;
}

TEST(HostTime, DeviceClockRunsAtItsRateAgainstTheHost) {
    for (const double ppm : {0.0, 800.0, -500.0}) {
        SCOPED_TRACE(ppm);
        sim::Options options;
        options.clockPpm = ppm;
        sim::TrackerSim tracker(options);
        const auto packets = streamTimed(tracker, 60);
        ASSERT_EQ(packets.size(), 60u);
        for (std::size_t i = 1; i < packets.size(); ++i)
            ASSERT_EQ(packets[i].timestamp - packets[i - 1].timestamp, 100u) << "10 ms of ticks";
        const double ticks = (packets.back().timestamp - packets.front().timestamp) * 1e-4;
        const double host = seconds(packets.back().sampled - packets.front().sampled);
        EXPECT_NEAR((ticks / host - 1) * 1e6, ppm, 0.1) << "device seconds per host second";
    }
}

TEST(HostTime, PacketsReachTheHostAfterTheirLineTimeInOrder) {
    // Ten channels of floats with frame and timestamp, 95.486 us a byte.
    const Layout layout{0x3FF, false};
    const double lineTime = layout.size() * 95.486e-6;
    for (const double jitterMs : {0.0, 3.0}) {
        SCOPED_TRACE(jitterMs);
        sim::Options options;
        options.arrivalJitterMs = jitterMs;
        sim::TrackerSim tracker(options);
        const auto packets = streamTimed(tracker, 100);
        ASSERT_EQ(packets.size(), 100u);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // Delays only ever add: never before the sample's last byte was
            // through the line.
            EXPECT_GE(seconds(packets[i].written - packets[i].sampled), lineTime - 1e-6)
                << packets[i].timestamp;
            if (i > 0) {
                EXPECT_GE(packets[i].written, packets[i - 1].written) << "no reordering";
            }
        }
    }
}

}  // namespace
