// Spoils stream packets as the stream faults ask, for testing the host's
// resynchronisation. Pure apart from its own seeded generator.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "device_core.h"

namespace sim {

constexpr std::uint8_t kWrongEnd = 0x5B;

class StreamFaults {
  public:
    explicit StreamFaults(std::uint64_t seed) : rng_(seed) {}

    // packet holds one whole packet; index is its 1-based number among the
    // packets sent. Applies wrong end, dropped byte, trailing garbage, then
    // the bit flips over every byte that goes out (the garbage included).
    void apply(const Faults& faults, std::uint64_t index, std::vector<std::uint8_t>& packet);

    // Bits flipped since construction.
    std::uint64_t flippedBits() const { return flipped_; }

  private:
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    void flipBits(unsigned every, std::vector<std::uint8_t>& bytes);

    std::mt19937_64 rng_;
    // Bytes still to go out before the next flip; 0: not drawn yet.
    std::uint64_t untilFlip_ = 0;
    unsigned flipEvery_ = 0;  // the rate untilFlip_ was drawn for
    std::uint64_t flipped_ = 0;
};

// True when fault period every hits packet number index.
inline bool hits(unsigned every, std::uint64_t index) {
    return every != 0 && index % every == 0;
}

}  // namespace sim
