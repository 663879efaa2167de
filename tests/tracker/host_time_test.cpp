// The host time of samples against the simulator's truth: two trackers
// whose clocks drift apart, with USB-like arrival jitter, end up on one
// time base. The drifts are large (+2000 and -1500 ppm) so that a model
// that did not follow them would be off by tens of milliseconds; the bound
// is loose enough for a loaded machine and sanitizers (the tight figures
// are bench_host_time's).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tracker_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
    double truth;  // when the device took the sample (steady clock, s)
    double arrival;
    double mapped;
};

// A started tracker on a simulator whose clock runs at ppm.
struct Drifting {
    sim::TrackerSim device;
    VirtualFenlark* tracker = fenlarkCreate(1000);

    Drifting(const char* id, double ppm, unsigned long seed) : device(options(id, ppm, seed)) {}
    ~Drifting() {
        fenlarkTryStop(tracker);
        fenlarkDestroy(tracker);
    }
    static sim::Options options(const char* id, double ppm, unsigned long seed) {
        sim::Options o;
        o.identity = {id, 1, 4};
        o.clockPpm = ppm;
        o.arrivalJitterMs = 1;
        o.environment.noiseSeed = seed;
        return o;
    }
    bool start() {
        return fenlarkTryOpen(tracker, nullptr, device.devicePath().c_str()) == FENLARK_OK &&
               fenlarkTryStart(tracker) == FENLARK_OK;
    }
    // Every sample until `count` with a known truth were read, or 30 s
    // without one.
    std::vector<Timed> read(std::size_t count) {
        std::vector<Timed> got;
        uint32_t last = 0;
        bool any = false;
        while (got.size() < count) {
            int ready = 0;
            if (fenlarkTryWaitForData(tracker, 30000, &ready) != FENLARK_OK || !ready) break;
            for (;;) {
                FenlarkSampleEx ex;
                fenlarkGetDataEx(tracker, &ex);
                if (any && ex.sample.timestamp == last) break;
                any = true;
                last = ex.sample.timestamp;
                if (const auto taken = device.sampledAt(ex.rawTicks))
                    got.push_back({std::chrono::duration<double>(taken->time_since_epoch()).count(),
                                   ex.arrivalTime, ex.hostTime});
            }
        }
        return got;
    }
};

TEST(MappedTime, TwoDriftingTrackersShareOneTimeBase) {
    Drifting fast("TIME1", 2000, 1), slow("TIME2", -1500, 2);
    ASSERT_TRUE(fast.start());
    ASSERT_TRUE(slow.start());
    constexpr std::size_t kSamples = 900;  // 9 s at 100 Hz
    std::vector<Timed> a, b;
    std::thread other([&] { b = slow.read(kSamples); });
    a = fast.read(kSamples);
    other.join();
    ASSERT_EQ(a.size(), kSamples);
    ASSERT_EQ(b.size(), kSamples);

    for (const auto* samples : {&a, &b}) {
        for (std::size_t i = 1; i < samples->size(); ++i) {
            const Timed& t = (*samples)[i];
            ASSERT_GT(t.mapped, (*samples)[i - 1].mapped) << "mapped times increase";
            ASSERT_LT(t.mapped, t.arrival) << "a sample is taken before it arrives";
        }
    }

    // After the warm-up: for each sample of one, the other's taken nearest
    // in host time. Unfollowed, the drifts would part them by 3.5 ms a second.
    const double from = std::max(a.front().truth, b.front().truth) + 4;
    std::vector<double> off;
    std::size_t j = 0;
    for (const Timed& t : a) {
        if (t.truth < from) continue;
        while (j + 1 < b.size() &&
               std::fabs(b[j + 1].truth - t.truth) <= std::fabs(b[j].truth - t.truth))
            ++j;
        off.push_back(std::fabs((t.mapped - b[j].mapped) - (t.truth - b[j].truth)));
    }
    ASSERT_GT(off.size(), 300u);
    std::sort(off.begin(), off.end());
    EXPECT_LT(off[off.size() * 9 / 10], 2e-3)
        << "nine in ten pairs agree within 2 ms; median " << off[off.size() / 2] * 1e3 << " ms";
}

}  // namespace
