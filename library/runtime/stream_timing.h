#pragma once
// How long a started stream may be silent before it counts as stalled.

#include <cstdint>

namespace Quorvane {

// Five sample periods of the configured output rate, never under 0.5 s: a
// slow stream (1 Hz) is not stalled between two samples, and a fast one is
// not declared stalled by a scheduler hiccup. A rate of 0 (no periodic
// output) gets the floor.
constexpr int kStallFloorMs = 500;
constexpr int kStallPeriods = 5;

constexpr int stallLimitMs(uint16_t frequencyHz) {
    if (frequencyHz == 0) return kStallFloorMs;
    const int periods = (kStallPeriods * 1000 + frequencyHz - 1) / frequencyHz;
    return periods > kStallFloorMs ? periods : kStallFloorMs;
}

static_assert(stallLimitMs(100) == 500 && stallLimitMs(1) == 5000 && stallLimitMs(3) == 1667,
              "five periods, at least 0.5 s");

}  // namespace Quorvane
