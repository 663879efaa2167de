// The records of an MCAP file as the writer (mcap_writer.cpp) and the reader
// (mcap_reader.cpp) both see them: the magic, the opcodes and fixed sizes,
// little-endian fields appended to a byte buffer and a bounds-checked cursor
// that reads them back, and the layouts of the records both sides handle.
// Internal to formats/; the interface is mcap.h.
//
// The field helpers are inline: the writer puts, and the reader takes, a
// handful of them per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcap.h"

namespace formats::mcap {

// The eight bytes at both ends of every MCAP file: 0x89, "MCAP", the major
// version '0', CR, LF.
constexpr std::uint8_t kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum Opcode : std::uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

// Every record: opcode (1 byte) and content length (uint64), then content.
constexpr std::uint64_t kRecordPrefix = 9;
// A footer record's content: summary start, summary offset start, CRC.
constexpr std::uint64_t kFooterContent = 8 + 8 + 4;
// A chunk's fields before its records: start and end time, uncompressed
// size, CRC, compression (a length and, for ours, no bytes), records length.
constexpr std::uint64_t kChunkFields = 8 + 8 + 8 + 4 + 4 + 8;
// A message record's fields before its data.
constexpr std::uint64_t kMessageFields = 2 + 4 + 8 + 8;

// ---- Encoding: little-endian integers, uint32-length-prefixed strings and
// maps, appended to a byte buffer.

using Bytes = std::vector<std::uint8_t>;

inline void put8(Bytes& b, std::uint8_t v) {
    b.push_back(v);
}
inline void put16(Bytes& b, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
inline void patch64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
inline void putBytes(Bytes& b, const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}
inline void putString(Bytes& b, std::string_view s) {
    put32(b, std::uint32_t(s.size()));
    putBytes(b, s.data(), s.size());
}

// Appends a uint32 byte length, then what putContent() appends after it:
// the framing of maps and arrays of fixed-size entries.
template <typename PutContent>
void putSized(Bytes& b, PutContent&& putContent) {
    const std::size_t at = b.size();
    put32(b, 0);
    putContent();
    patch32(b, at, std::uint32_t(b.size() - at - 4));
}

inline void putStringMap(Bytes& b, const std::map<std::string, std::string>& m) {
    putSized(b, [&] {
        for (const auto& [key, value] : m) {
            putString(b, key);
            putString(b, value);
        }
    });
}

// Appends one record: its opcode, its length, and the content putContent()
// appends to b.
template <typename PutContent>
void putRecord(Bytes& b, Opcode op, PutContent&& putContent) {
    put8(b, op);
    const std::size_t lengthAt = b.size();
    put64(b, 0);
    putContent();
    patch64(b, lengthAt, b.size() - lengthAt - 8);
}

// ---- Decoding: a bounds-checked cursor over one record's content. A field
// that runs past the end throws Truncated, which the reader turns into a
// FormatError naming the record.

inline std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct Truncated {};

class Cursor {
  public:
    Cursor(const std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}

    std::uint8_t u8() { return *take(1); }
    std::uint16_t u16() {
        const std::uint8_t* p = take(2);
        return std::uint16_t(p[0] | p[1] << 8);
    }
    std::uint32_t u32() {
        const std::uint8_t* p = take(4);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::uint64_t u64() { return get64(take(8)); }
    std::string_view bytes(std::uint64_t n) {
        if (n > remaining()) throw Truncated{};
        return {reinterpret_cast<const char*>(take(std::size_t(n))), std::size_t(n)};
    }
    std::string string() { return std::string(bytes(u32())); }
    std::map<std::string, std::string> stringMap() {
        const std::string_view all = bytes(u32());
        Cursor entries(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
        std::map<std::string, std::string> m;
        while (entries.remaining() > 0) {
            std::string key = entries.string();
            m[std::move(key)] = entries.string();
        }
        return m;
    }
    std::size_t remaining() const { return size_ - pos_; }
    std::size_t position() const { return pos_; }

  private:
    const std::uint8_t* take(std::size_t n) {
        if (n > remaining()) throw Truncated{};
        const std::uint8_t* p = p_ + pos_;
        pos_ += n;
        return p;
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// "at byte N", for messages that say where in a file something lies.
std::string atByte(std::uint64_t offset);

// ---- The records both sides handle, each written whole (prefix included)
// and read from its content. A read throws Truncated for content shorter
// than its fields.

void putSchema(Bytes& b, const Schema& s);
Schema readSchema(Cursor& c);

void putChannel(Bytes& b, const Channel& ch);
Channel readChannel(Cursor& c);

void putMetadata(Bytes& b, const Metadata& m);
Metadata readMetadata(Cursor& c);

inline void putMessage(Bytes& b, std::uint16_t channelId, std::uint32_t sequence,
                       std::uint64_t logTime, std::uint64_t publishTime, const void* data,
                       std::size_t size) {
    put8(b, kMessage);
    put64(b, kMessageFields + size);
    put16(b, channelId);
    put32(b, sequence);
    put64(b, logTime);
    put64(b, publishTime);
    putBytes(b, data, size);
}
// m.data points into the cursor's bytes.
inline void readMessage(Cursor& c, Message& m) {
    m.channelId = c.u16();
    m.sequence = c.u32();
    m.logTime = c.u64();
    m.publishTime = c.u64();
    m.data = c.bytes(c.remaining());
}

}  // namespace formats::mcap
