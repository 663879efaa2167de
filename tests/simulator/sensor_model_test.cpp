// The sensor model's delays: the accelerometer and the magnetometer reading
// the motion of an earlier instant while the gyroscope reads the present.
#include "sensor_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "motion.h"

namespace {

using sim::operator+;
using sim::operator-;
using sim::operator*;

// Noiseless readings of the random motion at 100 Hz over 10 s.
std::vector<sim::PhysicalReading> measure(double accDelay, double magDelay) {
    sim::Environment env;
    env.noiseScale = 0;
    env.accDelay = accDelay;
    env.magDelay = magDelay;
    sim::Motion motion;
    motion.seed = 4;
    sim::TruthIntegrator truth(motion);
    sim::SensorModel sensors(env);
    std::vector<sim::PhysicalReading> result;
    for (std::uint64_t tick = 0; tick <= 100000; tick += 100) {
        const sim::MotionState state = truth.advanceTo(tick);
        result.push_back(sensors.measure(tick, truth.orientation(), state));
    }
    return result;
}

double distance(const sim::Vec3& a, const sim::Vec3& b) {
    return sim::norm(a - b);
}

TEST(SensorModel, DelayedSensorsReadAnEarlierInstant) {
    const std::vector<sim::PhysicalReading> now = measure(0, 0);
    // Whole samples late: exactly the reading of that earlier sample.
    const std::vector<sim::PhysicalReading> late = measure(0.03, 0.02);
    // Half a sample more: between the two samples' readings, on the arc the
    // field turns along rather than on the chord (within a tenth of it).
    const std::vector<sim::PhysicalReading> between = measure(0, 0.015);
    double turned = 0;  // how far the field turns in 10 ms somewhere: the test has motion
    for (std::size_t k = 3; k < now.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "sample " << k);
        EXPECT_EQ(late[k].gyr[0], now[k].gyr[0]) << "the gyroscope is not delayed";
        EXPECT_LT(distance(late[k].acc, now[k - 3].acc), 1e-9);
        EXPECT_LT(distance(late[k].mag, now[k - 2].mag), 1e-9);
        const sim::Vec3 mid = 0.5 * (now[k - 1].mag + now[k - 2].mag);
        EXPECT_LT(distance(between[k].mag, mid),
                  0.1 * distance(now[k - 1].mag, now[k - 2].mag) + 1e-9);
        turned = std::max(turned, distance(now[k].mag, now[k - 1].mag));
    }
    EXPECT_GT(turned, 1.0) << "uT in one sample";
    // Before the first sample the tracker rested as at the first.
    EXPECT_LT(distance(late[1].mag, now[0].mag), 1e-9);
    EXPECT_LT(distance(late[2].acc, now[0].acc), 1e-9);
}

}  // namespace
