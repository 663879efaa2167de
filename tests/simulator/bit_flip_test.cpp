// The line-noise fault on its own: how many bits it flips, where, and that a
// seed repeats it.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stream_faults.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 46-byte packet (floats, channels 0x3FF) with a recognisable pattern.
Bytes packet(std::uint64_t index) {
    Bytes p(46);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(index * 31 + i);
    p.front() = 'A';
    p.back() = 'Z';
    return p;
}

struct Spoilt {
    std::uint64_t bitsChanged = 0;
    std::uint64_t bytesChanged = 0;
    std::uint64_t counted = 0;
    std::vector<std::size_t> hitsAt = std::vector<std::size_t>(46);  // by offset in the packet
    Bytes wire;
};

Spoilt spoil(unsigned every, std::uint64_t seed, std::uint64_t packets) {
    sim::StreamFaults faults(seed);
    sim::Faults f;
    f.flipBitsPer = every;
    Spoilt s;
    for (std::uint64_t n = 1; n <= packets; ++n) {
        const Bytes clean = packet(n);
        Bytes p = clean;
        faults.apply(f, n, p);
        EXPECT_EQ(p.size(), clean.size()) << "a flip neither adds nor drops a byte";
        for (std::size_t i = 0; i < p.size(); ++i) {
            const auto changed = std::bitset<8>(p[i] ^ clean[i]).count();
            s.bitsChanged += changed;
            s.bytesChanged += changed != 0;
            if (changed) ++s.hitsAt[i];
        }
        s.wire.insert(s.wire.end(), p.begin(), p.end());
    }
    s.counted = faults.flippedBits();
    return s;
}

TEST(BitFlips, OneBitPerNBytesOnAverageAnywhereInThePacket) {
    const struct {
        unsigned every;
        std::uint64_t packets;
    } cases[] = {{1000, 20000}, {50, 2000}, {7, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.every);
        const Spoilt s = spoil(c.every, 3, c.packets);
        const double expected = 46.0 * double(c.packets) / c.every;
        // Two flips in one bit cancel; so rare at these rates that the count
        // of changed bits stays within a few of the flips made.
        EXPECT_NEAR(double(s.bitsChanged), expected, 4 * std::sqrt(expected));
        EXPECT_LE(s.bitsChanged, s.counted);
        EXPECT_GE(s.bitsChanged + s.counted / 20 + 2, s.counted);
        if (c.every == 1000) {
            // About one flip a byte hit: a bit, not a byte, is spoilt.
            EXPECT_GE(s.bytesChanged * 100, s.bitsChanged * 99);
            // Frame bytes and timestamp are hit like the values.
            for (std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{45}})
                EXPECT_GT(s.hitsAt[at], 0u) << "offset " << at;
        }
    }
}

TEST(BitFlips, SeedRepeatsTheFlipsAndZeroSwitchesThemOff) {
    EXPECT_EQ(spoil(100, 5, 300).wire, spoil(100, 5, 300).wire);
    EXPECT_NE(spoil(100, 5, 300).wire, spoil(100, 6, 300).wire);
    const Spoilt off = spoil(0, 5, 300);
    EXPECT_EQ(off.bitsChanged, 0u);
    EXPECT_EQ(off.counted, 0u);
}

}  // namespace
