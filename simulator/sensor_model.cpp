#include "sensor_model.h"

#include <cmath>

namespace sim {

SensorModel::SensorModel(const Environment& environment)
    : env_(environment), rng_(environment.noiseSeed) {}

Vec3 SensorModel::noise(double sigma) {
    const double s = sigma * env_.noiseScale;
    if (s == 0) return {0, 0, 0};
    return {s * normal_(rng_), s * normal_(rng_), s * normal_(rng_)};
}

SensorModel::Past SensorModel::before(double delay) const {
    const Past& newest = past_.back();
    if (delay <= 0) return newest;
    const double t = static_cast<double>(newest.tick) - delay * 1e4;  // ticks
    if (t <= static_cast<double>(past_.front().tick)) return past_.front();
    std::size_t i = past_.size() - 1;
    while (static_cast<double>(past_[i - 1].tick) >= t) --i;
    // past_[i - 1] is before t, past_[i] at or after it: interpolate, the
    // orientation along the shorter arc and normalised (a few milliseconds
    // apart, the difference from the exact slerp is far below the noise).
    const Past& a = past_[i - 1];
    const Past& b = past_[i];
    const double f = (t - static_cast<double>(a.tick)) / static_cast<double>(b.tick - a.tick);
    const double sign = a.q.w * b.q.w + a.q.x * b.q.x + a.q.y * b.q.y + a.q.z * b.q.z < 0 ? -1 : 1;
    const Quat q =
        normalized({(1 - f) * a.q.w + f * sign * b.q.w, (1 - f) * a.q.x + f * sign * b.q.x,
                    (1 - f) * a.q.y + f * sign * b.q.y, (1 - f) * a.q.z + f * sign * b.q.z});
    return {a.tick, q, (1 - f) * a.linearAcceleration + f * b.linearAcceleration};
}

PhysicalReading SensorModel::measure(std::uint64_t tick, const Quat& q, const MotionState& state) {
    past_.push_back({tick, q, state.linearAcceleration});
    // Keep one instant at or beyond the longest delay, for interpolating.
    const double keep = kMaxSensorDelay * 1e4;  // ticks
    while (past_.size() > 2 && static_cast<double>(tick - past_[1].tick) >= keep) past_.pop_front();
    const Past accAt = before(env_.accDelay);
    const Past magAt = before(env_.magDelay);
    PhysicalReading p;
    // Specific force: what holds the tracker up plus what accelerates it.
    p.acc = rotationMatrix(accAt.q) * (accAt.linearAcceleration + Vec3{0, 0, kGravity}) +
            noise(kAccNoise);
    p.gyr = state.angularVelocity + env_.gyroBias + noise(kGyroNoise);
    p.mag =
        env_.softIron * (rotationMatrix(magAt.q) * env_.field) + env_.hardIron + noise(kMagNoise);
    const double t = 1e-4 * static_cast<double>(tick);  // s since power-up
    const double drift =
        3 * (1 - std::exp(-t / 300)) + 0.3 * std::sin(2 * 3.14159265358979 * t / 120);
    p.temperature = 24 + drift + env_.noiseScale * kTemperatureNoise * normal_(rng_);
    return p;
}

}  // namespace sim
