// fenlarkWaitForData: a reader that waits for samples instead of polling
// gets every one the line carries, once and in order.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tracker_fixture.h"

namespace {

using namespace Quorvane::testing;

TEST(WaitForData, WaitingReaderGetsEverySampleOnceAndInOrder) {
    const uint16_t frequency = 200;  // 46-byte packets: near the line's limit
    const uint32_t step = 10000 / frequency;
    sim::TrackerSim device(simOptions("WAIT"));
    Handle tracker(256);
    const SensorConfig config = sensorConfig(0x3FF, frequency);
    ASSERT_EQ(openTracker(tracker, &config, device.devicePath()), 0);
    EXPECT_EQ(fenlarkWaitForData(tracker, 1000), 0);  // not started: at once

    fenlarkStart(tracker);
    std::vector<uint32_t> got;
    uint32_t last = 0;
    int idleWaits = 0;
    while (got.size() < 400 && idleWaits < 100) {
        if (!fenlarkWaitForData(tracker, 100)) {
            ++idleWaits;
            continue;
        }
        // Everything new since the last wait, until the newest comes again.
        for (;;) {
            SensorSample s;
            fenlarkGetData(tracker, &s);
            if (s.timestamp == last) break;
            last = s.timestamp;
            if (s.timestamp != 0) got.push_back(s.timestamp);
        }
    }
    fenlarkStop(tracker);
    ASSERT_EQ(got.size(), 400u);
    ASSERT_EQ(device.skippedSamples(), 0u) << "the simulator itself dropped samples";
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(got[i] - got[i - 1], step) << "at sample " << i;
    EXPECT_EQ(fenlarkWaitForData(tracker, 1000), 0);  // stopped again: at once
}

}  // namespace

namespace {

// Whether thread `tid` of this process sleeps in the kernel (state S).
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A reader blocked in a long wait is woken by a stop or close from another
// thread and by an unplug, instead of sleeping out its timeout.
TEST(WaitForData, StopCloseAndUnplugWakeAWaitingReader) {
    const struct {
        const char* name;
        void (*act)(VirtualFenlark*, sim::TrackerSim&);
    } cases[] = {
        {"stop", [](VirtualFenlark* t, sim::TrackerSim&) { fenlarkStop(t); }},
        {"close", [](VirtualFenlark* t, sim::TrackerSim&) { fenlarkClose(t); }},
        {"unplug", [](VirtualFenlark*, sim::TrackerSim& d) { d.unplug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options o = simOptions("WAKE");
        // One packet, then a pause far longer than the wait.
        o.faults.pauseEvery = 1;
        o.faults.pauseMs = 600000;
        sim::TrackerSim device(o);
        Handle tracker;
        ASSERT_EQ(openTracker(tracker, nullptr, device.devicePath()), 0);
        fenlarkStart(tracker);
        // Drain what came before the pause, so the wait has nothing to return:
        // the first packet, however late, then whatever follows it closely.
        ASSERT_EQ(fenlarkWaitForData(tracker, 20000), 1);
        do {
            SensorSample s;
            fenlarkGetData(tracker, &s);
            fenlarkGetData(tracker, &s);
        } while (fenlarkWaitForData(tracker, 300));
        std::atomic<pid_t> waiter{0};
        std::atomic<int> result{-1};
        std::atomic<long> waitedMs{-1};
        std::thread reader([&] {
            waiter = static_cast<pid_t>(::syscall(SYS_gettid));
            const auto begin = std::chrono::steady_clock::now();
            result = fenlarkWaitForData(tracker, 20000);
            waitedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - begin)
                                             .count());
        });
        ASSERT_TRUE(eventually([&] { return waiter != 0 && sleeping(waiter); }));
        c.act(tracker, device);
        reader.join();
        EXPECT_EQ(result, 0);
        // Woken, not timed out: far below the 20 s asked for (bench_tracker
        // measures the real figure).
        EXPECT_LT(waitedMs, 10000);
        if (fenlarkGetStreamState(tracker) != FENLARK_STREAM_STOPPED) fenlarkStop(tracker);
    }
}

}  // namespace
