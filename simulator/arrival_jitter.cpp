/*
 * Turns draws from one seeded generator into a packet delay per call, each call advancing that
 * generator's shared state.
 */
#include "arrival_jitter.h"

#include <cmath>

namespace sim {

std::chrono::nanoseconds ArrivalJitter::next() {
    // Returns before any draw, so the generator's sequence stays untouched while the jitter is
    // off.
    if (scaleMs_ <= 0) return {};
    std::uniform_real_distribution<double> frame(0.0, scaleMs_);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    double ms = frame(rng_);
    if (chance(rng_) < 0.1) ms += std::exponential_distribution<double>(1.0 / (2 * scaleMs_))(rng_);
    return std::chrono::nanoseconds(std::llround(ms * 1e6));
}

}  // namespace sim
