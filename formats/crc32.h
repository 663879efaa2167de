// CRC-32 as zlib, PNG and MCAP compute it (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF), eight bytes per step: the MCAP
// writer and reader run every recorded byte through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

// A running CRC: feed the bytes in pieces, read value() at any time.
class Crc32 {
  public:
    void update(const void* data, std::size_t size);
    std::uint32_t value() const { return ~state_; }

  private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// The CRC of one piece of memory.
std::uint32_t crc32(const void* data, std::size_t size);

}  // namespace formats
