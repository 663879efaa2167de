/*
 * Tests the stream statistics: samples missing from gaps in device timestamps, measured against
 * the period set by reset(frequency), a received rate taken over recent device time, and a stall
 * message taken from host-time silence. reset must come before add, and each add takes a device
 * timestamp and a host time in milliseconds. At 100 Hz the device period is 100 ticks, so a gap of
 * 200 means one sample lost.
 */
#include "stream_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using TrackerConfig::StreamStatistics;

// Feeds timestamps at 100 Hz device time, arriving every 10 ms.
StreamStatistics fed(const std::vector<uint32_t>& timestamps, int frequency = 100) {
    // Host time steps 10 ms per sample, which matches device time only for the default 100 Hz.
    StreamStatistics stats;
    stats.reset(frequency);
    int64_t host = 0;
    for (uint32_t t : timestamps) {
        stats.add(t, host);
        host += 10;
    }
    return stats;
}

// Gaps round to whole periods: 140 then 60 lose nothing; 400 loses 3 and 200 loses 1, giving 4;
// 0xFFFFFF9C is 100 ticks before the wrap, so 0 follows normally and 200 loses one; at 50 Hz the
// period is 200, so 400 loses one.
TEST(StreamStatistics, CountsMissingSamplesFromTimestampSpacing) {
    struct Case {
        const char* what;
        std::vector<uint32_t> timestamps;
        int frequency;
        uint64_t missing;
    };
    const Case cases[] = {
        {"regular", {0, 100, 200, 300}, 100, 0},
        {"jitter within half a period", {0, 140, 200, 260, 400}, 100, 0},
        {"one lost", {0, 100, 300}, 100, 1},
        {"three lost, then one", {0, 400, 500, 700}, 100, 4},
        {"across the clock's wrap", {0xFFFFFF9Cu, 0, 200}, 100, 1},
        {"50 Hz spacing", {0, 200, 400, 800}, 50, 1},
    };
    for (const Case& c : cases) {
        const StreamStatistics stats = fed(c.timestamps, c.frequency);
        EXPECT_EQ(stats.missingSamples(), c.missing) << c.what;
        // Every add is counted as received, lost or not.
        EXPECT_EQ(stats.receivedSamples(), c.timestamps.size()) << c.what;
    }
}

// 500 samples 100 ticks apart give 100/s however host time bunches them; 200 ticks apart give
// 50/s; the last case wraps the 32-bit clock partway through.
TEST(StreamStatistics, RateCountsSamplesPerDeviceSecondWhateverTheirArrival) {
    struct Case {
        const char* what;
        uint32_t firstTimestamp;
        uint32_t spacingTicks;           // device clock between received samples
        std::vector<int64_t> hostSteps;  // arrival spacing, cycled
        double rate;
    };
    const Case cases[] = {
        {"steady arrivals", 0, 100, {10}, 100},
        // USB frames and a busy GUI thread deliver in bursts: a host-time
        // average swung between 94 and 137 here.
        {"bursts of four", 0, 100, {0, 0, 0, 40}, 100},
        {"late, then a flood", 0, 100, {25, 1, 1, 1, 1, 1}, 100},
        {"every other sample lost", 0, 200, {10}, 50},
        {"across the clock's wrap", 0xFFFFF000u, 100, {0, 20}, 100},
    };
    for (const Case& c : cases) {
        StreamStatistics stats;
        stats.reset(100);
        // Before any sample the rate is 0.
        EXPECT_EQ(stats.receivedRate(), 0) << c.what;
        uint32_t t = c.firstTimestamp;
        int64_t host = 0;
        for (std::size_t i = 0; i < 500; ++i, t += c.spacingTicks) {
            stats.add(t, host);
            host += c.hostSteps[i % c.hostSteps.size()];
        }
        EXPECT_NEAR(stats.receivedRate(), c.rate, 0.05) << c.what;
    }
}

// The 300 full-rate samples end at 29900, so the first slow one at 30000 is on time; the next 149
// each skip one, hence 149 missing and a rate of 50 after three slow device seconds.
TEST(StreamStatistics, RateFollowsTheRecentWindowOnly) {
    StreamStatistics stats;
    stats.reset(100);
    uint32_t t = 0;
    int64_t host = 0;
    // Three device seconds complete, then three with every other sample lost.
    for (int i = 0; i < 300; ++i, t += 100, host += 10) stats.add(t, host);
    EXPECT_NEAR(stats.receivedRate(), 100, 0.05);
    for (int i = 0; i < 150; ++i, t += 200, host += 20) stats.add(t, host);
    EXPECT_NEAR(stats.receivedRate(), 50, 0.05);
    EXPECT_EQ(stats.text(), "50.0 samples/s, 149 missing");
}

TEST(StreamStatistics, ResetForgetsTheLastTimestamp) {
    StreamStatistics stats = fed({0, 100, 500});
    // The gap from 100 to 500 is four periods, so three missing.
    EXPECT_EQ(stats.missingSamples(), 3u);
    stats.reset(100);
    // Without the reset, this gap would count as many missing samples.
    stats.add(90000, 0);  // far from the previous stream's last one
    EXPECT_EQ(stats.missingSamples(), 0u);
    EXPECT_EQ(stats.receivedSamples(), 1u);
}

// stalledText takes the current host time in ms and reports whole seconds since the last arrival,
// truncated: 990 - 490 = 500 ms gives 0 s, 8490 - 490 gives 8 s.
TEST(StreamStatistics, AStallIsToldBySilenceNotByTheLastRate) {
    StreamStatistics stats;
    stats.reset(100);
    EXPECT_EQ(stats.stalledText(5000), "no data yet");
    for (uint32_t i = 0; i < 50; ++i) stats.add(1000 + 100 * i, 10 * i);  // last at 490 ms
    EXPECT_EQ(stats.stalledText(990), "no data for 0 s");
    EXPECT_EQ(stats.stalledText(8490), "no data for 8 s");
    // Data again: the rate is what the text gives.
    stats.add(1000 + 100 * 50, 8500);
    EXPECT_EQ(stats.text().find("no data"), std::string::npos);
}

}  // namespace
