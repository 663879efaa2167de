// The extra delay a host sees between a packet leaving the device's line and
// its reader having it: a USB full-speed device is polled once a frame, and
// the reader's wake-up waits for the scheduler, now and then for long. A
// pseudo-terminal has neither, so the simulator adds it per packet. Pure
// apart from its own seeded generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace sim {

class ArrivalJitter {
  public:
    // scaleMs: the frame time; 0 switches the jitter off.
    ArrivalJitter(double scaleMs, std::uint64_t seed) : scaleMs_(scaleMs), rng_(seed) {}

    // The next packet's delay: uniform over one frame (where in the frame the
    // packet lands), and for one packet in ten a further exponential wait of
    // mean two frames (a late wake-up). Never negative; 0 is reached.
    std::chrono::nanoseconds next();

    bool on() const { return scaleMs_ > 0; }

  private:
    double scaleMs_;
    std::mt19937_64 rng_;
};

}  // namespace sim
