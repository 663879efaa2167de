/*
 * add keeps the missing count from each timestamp's spacing to the previous one, and a window of
 * unwrapped device times. The rate and the texts only read that state. reset sets the expected
 * spacing; until it is called, the spacing for 100 Hz is used.
 */
#include "stream_statistics.h"

#include <cmath>
#include <cstdio>

namespace TrackerConfig {

void StreamStatistics::reset(int frequencyHz) {
    // A rate of 0 or less falls back to 100 Hz, which is 100 ticks apart.
    expectedTicks = kTicksPerSecond / (frequencyHz > 0 ? frequencyHz : 100);
    haveLast = false;
    last = 0;
    received = 0;
    missing = 0;
    lastHostMs = 0;
    deviceTimes.clear();
}

void StreamStatistics::add(uint32_t timestamp, int64_t hostMs) {
    // Unsigned difference: right across the clock's wrap.
    const uint32_t ticks = timestamp - last;
    if (haveLast) {
        // A spacing of n periods means n - 1 samples never arrived; half a
        // period of jitter either way still counts as on time.
        const double periods = std::floor(ticks / expectedTicks + 0.5);
        if (periods > 1) missing += static_cast<uint64_t>(periods) - 1;
    }
    haveLast = true;
    last = timestamp;
    ++received;
    lastHostMs = hostMs;
    // The first sample after a reset is device time 0; each later one adds the wrapped step, so
    // times keep rising past the clock's wrap.
    const int64_t now = deviceTimes.empty() ? 0 : deviceTimes.back() + ticks;
    deviceTimes.push_back(now);
    while (now - deviceTimes.front() > kRateWindowTicks) deviceTimes.pop_front();
}

double StreamStatistics::receivedRate() const {
    if (deviceTimes.size() < 2) return 0;
    const int64_t span = deviceTimes.back() - deviceTimes.front();
    if (span <= 0) return 0;
    // 201 times spanning 20000 ticks give 200 * 10000 / 20000 = 100 samples/s.
    return (deviceTimes.size() - 1) * kTicksPerSecond / span;
}

std::string StreamStatistics::text() const {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%.1f samples/s, %llu missing", receivedRate(),
                  static_cast<unsigned long long>(missing));
    return buffer;
}

std::string StreamStatistics::stalledText(int64_t nowMs) const {
    if (received == 0) return "no data yet";
    const int64_t silentMs = nowMs - lastHostMs;
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "no data for %lld s",
                  static_cast<long long>(silentMs > 0 ? silentMs / 1000 : 0));
    return buffer;
}

}  // namespace TrackerConfig
