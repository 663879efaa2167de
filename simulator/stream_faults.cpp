#include "stream_faults.h"

namespace sim {

void StreamFaults::apply(const Faults& faults, std::uint64_t index,
                         std::vector<std::uint8_t>& packet) {
    if (packet.size() < 7) return;  // no values to spoil: not a data packet
    if (hits(faults.wrongEndEvery, index)) packet.back() = kWrongEnd;
    if (hits(faults.dropByteEvery, index)) {
        // A value byte: frame start and end stay, the packet comes up short.
        const std::size_t at = 5 + below(static_cast<unsigned>(packet.size() - 6));
        packet.erase(packet.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (hits(faults.garbageEvery, index)) {
        const unsigned count = 1 + below(8);
        for (unsigned i = 0; i < count; ++i) {
            auto byte = static_cast<std::uint8_t>(below(255));
            if (byte >= 'A') ++byte;  // 0..254 mapped onto every value but 'A'
            packet.push_back(byte);
        }
    }
    flipBits(faults.flipBitsPer, packet);
}

void StreamFaults::flipBits(unsigned every, std::vector<std::uint8_t>& bytes) {
    if (every == 0) {
        untilFlip_ = 0;
        return;
    }
    // The gaps between flips are geometric with mean `every`: each byte is
    // hit with the same chance, independently of the packet boundaries.
    const auto draw = [&] {
        std::geometric_distribution<std::uint64_t> gap(1.0 / every);
        return gap(rng_) + 1;
    };
    if (untilFlip_ == 0 || flipEvery_ != every) untilFlip_ = draw();
    flipEvery_ = every;
    std::uint64_t at = untilFlip_ - 1;  // offset of the next flip in this packet
    while (at < bytes.size()) {
        bytes[at] ^= static_cast<std::uint8_t>(1u << below(8));
        ++flipped_;
        at += draw();
    }
    untilFlip_ = at - bytes.size() + 1;
}

}  // namespace sim
