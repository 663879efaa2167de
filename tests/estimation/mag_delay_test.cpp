// The magnetometer's delay: the robust filter's estimate against the
// simulator's known delay, what the compensation does to the heading, that
// switched off it leaves the filter as it was, and the orientation history
// it reads the past from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "orientation_history.h"
#include "robust_orientation_filter.h"
#include "sensor_model.h"
#include "simulated_run.h"

using Quorvane::RobustOrientationFilter;
using Quorvane::testing::SimRun;
using Quorvane::testing::simulate;

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// A calibrated magnetometer reading the field delay seconds late.
sim::Environment delayedField(double delay) {
    sim::Environment env;
    env.softIron = sim::identity3();
    env.hardIron = {0, 0, 0};
    env.magDelay = delay;
    return env;
}

// Heading error (the part about world z) of an estimate Q_SW against the
// truth, rad.
double headingError(const float* q, const sim::Quat& truth) {
    const sim::Quat e = sim::normalized({q[0], q[1], q[2], q[3]});
    const sim::Quat d = sim::conjugate(e) * truth;  // world to world
    return 2 * std::atan(d.z / d.w);
}

struct Outcome {
    double delay, standardError;  // s, the estimate at the end
    double heading;               // RMSE after the first 10 s, deg
};

Outcome filterRun(const SimRun& run, double rate, bool compensate) {
    RobustOrientationFilter filter;
    filter.setMagDelayCompensation(compensate);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < run.samples.size(); ++k) {
        SensorSample s = run.samples[k];
        filter.update(&s, &s, 1.0);
        if (k < 10 * rate) continue;
        const double h = headingError(s.quat, run.truth[k]);
        sum += h * h;
        ++n;
    }
    return {filter.magDelay(), filter.magDelayStandardError(), std::sqrt(sum / n) * kDegrees};
}

// 60 s of the simulator's random turning, at the tracker's stream rate and
// at a recording's: the estimate lands within 1 ms of the delay put in, with
// a finite standard error; the compensated heading is no worse on average.
TEST(MagDelay, EstimatedWithinAMillisecondAfterAMinuteOfTurning) {
    for (double rate : {100.0, 1e4 / 35}) {
        double on = 0, off = 0;
        for (double delayMs : {0.0, 5.0, 11.0, 20.0}) {
            for (std::uint64_t seed : {1, 2}) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, delay " << delayMs << " ms, motion seed " << seed);
                const SimRun run = simulate(delayedField(delayMs / 1000), seed, 60, rate);
                const Outcome with = filterRun(run, rate, true);
                const Outcome without = filterRun(run, rate, false);
                std::cout << "[ SIMULATED] " << rate << " Hz, magnetometer " << delayMs
                          << " ms late, seed " << seed << ": estimate " << with.delay * 1e3
                          << " ms (standard error " << with.standardError * 1e3
                          << " ms); heading RMSE compensated " << with.heading << ", not "
                          << without.heading << " deg\n";
                EXPECT_NEAR(with.delay * 1e3, delayMs, 1.0);
                EXPECT_LT(with.standardError, 0.003);
                EXPECT_EQ(with.delay, without.delay) << "the estimate does not hang on its use";
                on += with.heading;
                off += without.heading;
            }
        }
        EXPECT_LT(on, off) << rate << " Hz: the sum of the heading RMSEs";
    }
}

// Off, the compensation leaves no trace: the output is bit for bit that of
// the filter that never reads the past, which is also the compensated one's
// until its estimate becomes usable.
TEST(MagDelay, CompensationOffIsTheFilterWithoutIt) {
    const double rate = 100;
    const SimRun run = simulate(delayedField(0.015), 3, 60, rate);
    RobustOrientationFilter off, on;
    off.setMagDelayCompensation(false);
    std::size_t firstCompensated = 0, differing = 0;
    for (std::size_t k = 0; k < run.samples.size(); ++k) {
        SensorSample a = run.samples[k], b = run.samples[k];
        off.update(&a, &a, 1.0);
        on.update(&b, &b, 1.0);
        EXPECT_FALSE(off.magDelayCompensated());
        if (on.magDelayCompensated() && firstCompensated == 0) firstCompensated = k;
        const bool same = a.quat[0] == b.quat[0] && a.quat[1] == b.quat[1] &&
                          a.quat[2] == b.quat[2] && a.quat[3] == b.quat[3];
        if (firstCompensated == 0)
            ASSERT_TRUE(same) << "sample " << k << ", before the compensation began";
        else
            differing += !same;
    }
    EXPECT_GT(firstCompensated, 5 * rate) << "not before some seconds of turning";
    EXPECT_GT(differing, 0u) << "on, it does something";
    // Switched on later, it starts at once with the estimate made meanwhile.
    off.setMagDelayCompensation(true);
    SensorSample s = run.samples.back();
    s.timestamp += 100;
    off.update(&s, &s, 1.0);
    EXPECT_TRUE(off.magDelayCompensated());
}

// Without turning there is nothing to tell the delay by: no estimate, no
// compensation.
TEST(MagDelay, UnknownWithoutTurning) {
    sim::Motion still;
    still.kind = sim::Motion::Kind::Still;
    const SimRun run = simulate(delayedField(0.01), still, 30, 100);
    RobustOrientationFilter filter;
    for (SensorSample s : run.samples) filter.update(&s, &s, 1.0);
    EXPECT_EQ(filter.magDelayStandardError(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(filter.magDelayConfidence(), 0);
    EXPECT_FALSE(filter.magDelayCompensated());
}

// A turn at a constant rate about z, one entry per 10 ms: the history gives
// the orientation of any instant in between (the turn's own, to rounding),
// the newest for a later one and the oldest kept for an earlier one, also
// after the ring has wrapped.
TEST(OrientationHistory, InterpolatesBetweenItsEntries) {
    using Filtering::Quatd;
    const double rate = 2.0;  // rad/s
    auto turned = [&](double t) {
        return Quatd{std::cos(0.5 * rate * t), 0, 0, std::sin(0.5 * rate * t)};
    };
    Quorvane::OrientationHistory history;
    EXPECT_TRUE(history.empty());
    const int count = Quorvane::OrientationHistory::kSize + 40;  // wraps
    for (int k = 0; k < count; ++k) history.push(0.01 * k, turned(0.01 * k));
    const double newest = 0.01 * (count - 1), oldest = 0.01 * (count - history.kSize);
    auto angleTo = [](const Quatd& a, const Quatd& b) {
        const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
        return 2 * std::acos(std::min(1.0, d));
    };
    for (double back : {0.0, 0.003, 0.0117, 0.05, 0.5}) {
        SCOPED_TRACE(back);
        EXPECT_LT(angleTo(history.at(newest - back), turned(newest - back)), 1e-5);
    }
    EXPECT_EQ(angleTo(history.at(newest + 1), turned(newest)), 0);
    EXPECT_LT(angleTo(history.at(oldest - 1), turned(oldest)), 1e-12);
    history.clear();
    EXPECT_TRUE(history.empty());
}

}  // namespace
