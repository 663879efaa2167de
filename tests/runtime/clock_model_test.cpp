// The device-to-host clock model against synthetic arrivals whose truth is
// known: a drifting device clock, a line time, and delays that only ever
// add (a floor, then a long tail, as USB and the scheduler give).
#include "clock_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Quorvane::ClockModel;

struct Stream {
    double driftPpm;
    double seconds;
    // A busy host: every sample of [busyFrom, busyTo) s waits busyMs more.
    double busyFrom = 0, busyTo = 0, busyMs = 0;
};

struct Errors {
    std::vector<double> mapped;   // ms, of the model's host times
    std::vector<double> arrival;  // ms, of stamping each sample on arrival
};

// Feeds a 100 Hz stream for run.seconds and returns the errors of the
// samples after the first `skipSeconds`.
Errors mappingErrors(const Stream& run, double skipSeconds, unsigned seed) {
    std::mt19937 random(seed);
    std::exponential_distribution<double> tail(1.0 / 0.0015);  // mean 1.5 ms
    std::bernoulli_distribution onFloor(0.05);                 // 5 % see no extra delay
    ClockModel model;
    const double line = 46 * 11.0 / 115200;
    const double hostStart = 1234.5;
    Errors errors;
    for (uint64_t i = 0; i < static_cast<uint64_t>(run.seconds * 100); ++i) {
        const uint64_t ticks = 5000 + i * 100;  // 10 ms a sample on the device clock
        // The device clock runs fast by driftPpm: its 10 ms last a little less.
        const double taken = hostStart + i * 0.01 / (1 + run.driftPpm * 1e-6);
        double delay = onFloor(random) ? 0.0 : tail(random);
        if (i * 0.01 >= run.busyFrom && i * 0.01 < run.busyTo) delay += run.busyMs * 1e-3;
        model.add(ticks, taken + line + delay, line);
        if (i * 0.01 < skipSeconds) continue;
        errors.mapped.push_back(std::abs(model.hostTime(ticks) - taken) * 1e3);
        errors.arrival.push_back((line + delay) * 1e3);
    }
    return errors;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

TEST(ClockModel, FollowsTheLowerEnvelopeOfDriftingClocks) {
    const struct {
        const char* name;
        Stream run;
        double skip;
    } cases[] = {
        {"no drift, after the warm-up", {0, 60}, 2},
        {"100 ppm fast, after the warm-up", {100, 60}, 2},
        {"100 ppm slow, after ten minutes", {-100, 620}, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Errors errors = mappingErrors(c.run, c.skip, 7);
        ASSERT_FALSE(errors.mapped.empty());
        EXPECT_LE(percentile(errors.mapped, 0.99), 0.3);
    }
}

TEST(ClockModel, RemovesTheLineTimeAndTheDelaysThatArrivalTimesCarry) {
    // A program that stamps samples on arrival is off by the line time and
    // every delay; the model's error is a small part of that.
    const Errors errors = mappingErrors({100, 60}, 2, 11);
    EXPECT_LT(percentile(errors.mapped, 0.99) * 20, percentile(errors.arrival, 0.99));
}

TEST(ClockModel, SecondsOfLateSamplesDoNotTiltTheLine) {
    // Three seconds in which every sample waited 3 ms more, late in a
    // short history: the samples after them are still mapped closely.
    const Errors errors = mappingErrors({100, 14, 7, 10, 3}, 10, 5);
    ASSERT_FALSE(errors.mapped.empty());
    EXPECT_LE(percentile(errors.mapped, 0.99), 0.3);
}

TEST(ClockModel, WarmUpAndResetStartFromTheLeastDelaySeen) {
    ClockModel model;
    EXPECT_DOUBLE_EQ(model.hostTime(20000), 2.0);  // nothing seen: the device clock
    // Device second 1.00 arrives at 101.003 after 2 ms on the line; 1.01
    // comes with 7 ms more delay and does not move the envelope.
    model.add(10000, 101.003, 0.002);
    model.add(10100, 101.020, 0.002);
    EXPECT_FALSE(model.converged());
    EXPECT_NEAR(model.hostTime(10100), 101.011, 1e-9);
    model.reset();
    EXPECT_FALSE(model.converged());
    EXPECT_DOUBLE_EQ(model.hostTime(20000), 2.0);
}

}  // namespace
