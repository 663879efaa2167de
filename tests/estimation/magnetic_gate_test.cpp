// The robust filter's magnetic disturbance gate on the cases that are hard
// for it, simulated with the exact truth: a magnet attached to the board
// (the hard iron changes mid-run, and with it the field's norm), motion in a
// field turned a few degrees from where the tracker rested, a disturbance
// that comes and goes in fast turning, and a magnet brought close while it
// rests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>

#include "robust_orientation_filter.h"
#include "sensor_model.h"
#include "simulated_run.h"

using Quorvane::RobustOrientationFilter;
using Quorvane::testing::Disturbance;
using Quorvane::testing::SimRun;
using Quorvane::testing::simulate;

namespace {

using sim::operator+;
using sim::operator-;
using sim::operator*;

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

sim::Environment calibratedField() {
    sim::Environment env;  // 48 uT, 64 degrees down
    env.softIron = sim::identity3();
    env.hardIron = {0, 0, 0};
    return env;
}

struct Score {
    double heading = 0, worstHeading = 0;  // RMSE and largest, deg, from `from` on
    double accepted = 0;  // share of the readings from `from` on that passed the gate
    double magDelay = 0;  // s, the filter's estimate at the end (the simulator's is 0)
};

Score score(const SimRun& run, double rate, double from) {
    RobustOrientationFilter filter;
    double sum = 0, worst = 0, accepted = 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < run.samples.size(); ++k) {
        SensorSample s = run.samples[k];
        filter.update(&s, &s, 1.0);
        if (k < from * rate) continue;
        const sim::Quat e = sim::normalized({s.quat[0], s.quat[1], s.quat[2], s.quat[3]});
        const sim::Quat d = sim::conjugate(e) * run.truth[k];  // world to world
        const double h = std::fabs(2 * std::atan(d.z / d.w)) * kDegrees;
        sum += h * h;
        worst = std::max(worst, h);
        accepted += !filter.magneticDisturbance();
        ++n;
    }
    return {std::sqrt(sum / n), worst, accepted / n, filter.magDelay()};
}

// A magnet attached to the board at 30 s: a constant field of `strength` uT
// in the sensor frame, so the sum's norm swings by up to twice that as the
// tracker turns, in and out of the gate's tolerances.
Disturbance attachedMagnet(double strength) {
    return [strength](double t, const sim::Quat&, sim::CalibratedReading& c) {
        const sim::Vec3 direction{0.5, -0.3, 0.8};
        if (t >= 30) c.mag = c.mag + (strength / sim::norm(direction)) * direction;
    };
}

// From `from` on the field is turned by `degrees` about the vertical (the
// tracker was carried from where it rested into a slightly different field):
// norm and dip as before, so no test can see it.
Disturbance turnedField(double from, double degrees) {
    return [from, degrees](double t, const sim::Quat& q, sim::CalibratedReading& c) {
        if (t < from) return;
        const double a = degrees / kDegrees;
        const sim::Vec3 b = sim::inclinedField(48, 64);
        const sim::Vec3 turned{std::cos(a) * b[0] - std::sin(a) * b[1],
                               std::sin(a) * b[0] + std::cos(a) * b[1], b[2]};
        c.mag = c.mag + sim::rotate(q, turned - b);
    };
}

// Before the gate had hysteresis and trust, these cases' heading RMSE (mean
// over the seeds) was 4.1, 3.7, 3.0 and 2.6 deg for the magnet on the board
// and 2.4 deg for the turned field.
TEST(MagneticGate, MagnetOnTheBoardAndATurnedField) {
    const double rate = 100;
    const struct {
        const char* name;
        Disturbance disturb;
        double stillSeconds, seconds, from;
        double maxHeading;  // mean over the seeds of the heading RMSE, deg
    } cases[] = {
        {"magnet of 6 uT attached", attachedMagnet(6), 0, 120, 30, 3.2},
        {"magnet of 10 uT attached", attachedMagnet(10), 0, 120, 30, 2.9},
        {"magnet of 15 uT attached", attachedMagnet(15), 0, 120, 30, 1.6},
        {"magnet of 25 uT attached", attachedMagnet(25), 0, 120, 30, 1.5},
        {"field turned 2.5 deg after the rest", turnedField(10, 2.5), 10, 130, 10, 2.45},
    };
    for (const auto& c : cases) {
        double mean = 0;
        for (std::uint64_t seed : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", motion seed " << seed);
            sim::Motion motion;
            motion.seed = seed;
            const SimRun run =
                simulate(calibratedField(), motion, c.seconds, rate, c.disturb, c.stillSeconds);
            const Score s = score(run, rate, c.from);
            std::cout << "[ SIMULATED] " << c.name << ", seed " << seed << ": heading RMSE "
                      << s.heading << " deg, worst " << s.worstHeading << ", readings accepted "
                      << 100 * s.accepted << " %, magnetometer delay estimate " << s.magDelay * 1e3
                      << " ms\n";
            mean += s.heading / 3;
        }
        EXPECT_LT(mean, c.maxHeading) << c.name;
    }
}

// A field disturbed for a while as the tracker turns steadily about the
// vertical at 360 deg/s (the fast turning of handling): the gate lets it back
// after as long as the disturbance lasted (a brief one, the tracker swept past
// a magnet, costs no more than itself; a long one the full wait), and the
// reference earns trust again in one whole turn, about a second here.
TEST(MagneticGate, WaitsAsLongAsTheDisturbanceAndTrustsAfterAWholeTurn) {
    const double rate = 100, start = 10, turnSeconds = 1;
    const struct {
        double seconds;    // how long the field is disturbed
        double clearWait;  // s after it ends until the gate lets the field back
    } cases[] = {{0.05, 0.05}, {0.3, 0.3}, {3, RobustOrientationFilter::kMagClearSeconds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "disturbed for " << c.seconds << " s");
        sim::Motion turning;
        turning.kind = sim::Motion::Kind::Scripted;
        turning.script = {{100, {0, 0, 2 * 3.14159265358979323846}, {0, 0, 0}}};
        const double end = start + c.seconds;
        // 30 uT upwards in the world: norm and dip far outside the tolerances.
        const Disturbance disturb = [end, start](double t, const sim::Quat& q,
                                                 sim::CalibratedReading& r) {
            if (t >= start && t < end) r.mag = r.mag + sim::rotate(q, sim::Vec3{0, 0, 30});
        };
        const SimRun run = simulate(calibratedField(), turning, end + 5, rate, disturb, 2);
        RobustOrientationFilter filter;
        double cleared = -1, trusted = -1;
        bool trustedBefore = false, trustLost = false;
        for (std::size_t k = 0; k < run.samples.size(); ++k) {
            SensorSample s = run.samples[k];
            filter.update(&s, &s, 1.0);
            const double t = k / rate;
            if (t < start) {
                trustedBefore = filter.magneticReferenceTrusted();
            } else if (t < end) {
                EXPECT_TRUE(filter.magneticDisturbance()) << "at " << t << " s";
                trustLost = trustLost || !filter.magneticReferenceTrusted();
            } else {
                if (cleared < 0 && !filter.magneticDisturbance()) cleared = t - end;
                if (trusted < 0 && filter.magneticReferenceTrusted()) trusted = t - end;
            }
        }
        EXPECT_TRUE(trustedBefore) << "a steady field earns trust in a whole turn";
        EXPECT_TRUE(trustLost) << "a disturbance takes the trust";
        EXPECT_GE(cleared, c.clearWait - 1.5 / rate);
        EXPECT_LE(cleared, c.clearWait + 1.5 / rate);
        EXPECT_GE(trusted, c.clearWait + 0.8 * turnSeconds);
        EXPECT_LE(trusted, c.clearWait + 1.2 * turnSeconds);
    }
}

// A magnet brought up to the resting tracker and taken away again: the
// field's norm and dip leave the tolerances, the heading stays on the
// gyroscope.
TEST(MagneticGate, RejectsAMagnetBroughtCloseAtRest) {
    const double rate = 100;
    sim::Motion still;
    still.kind = sim::Motion::Kind::Still;
    still.initial = sim::normalized({0.9, 0.1, -0.2, 0.3});
    const Disturbance magnet = [](double t, const sim::Quat& q, sim::CalibratedReading& c) {
        if (t < 10 || t > 40) return;
        const double strength = 60 * std::sin(3.14159265358979 * (t - 10) / 30);
        c.mag = c.mag + sim::rotate(q, strength * sim::Vec3{0.6, -0.7, 0.4});
    };
    const Score quiet = score(simulate(calibratedField(), still, 60, rate), rate, 5);
    const Score s = score(simulate(calibratedField(), still, 60, rate, magnet), rate, 5);
    std::cout << "[ SIMULATED] magnet brought close at rest: heading RMSE " << s.heading
              << " deg, worst " << s.worstHeading << "; without it " << quiet.heading << ", worst "
              << quiet.worstHeading << "\n";
    // While the magnet is still far, its few uT turn the horizontal field
    // within the tolerances, and those readings pull (at the untrusted
    // gain); before the gate had hysteresis and trust the worst was 2.6 deg.
    EXPECT_LT(s.worstHeading, quiet.worstHeading + 1.0);
    EXPECT_LT(s.accepted, 0.6) << "the magnet's readings are not taken";
}

}  // namespace
