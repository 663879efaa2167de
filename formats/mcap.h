// Writing and reading MCAP files (the open container format for timestamped,
// schema-described messages), written from the format as published, with no
// code of other implementations.
//
// The writer puts messages into uncompressed chunks, each followed by its
// message indexes, and ends the file with a summary section (schemas,
// channels, statistics, chunk indexes, metadata indexes), summary offsets and
// a footer carrying the summary CRC; the data end record carries the CRC of
// the data section. Schemas, channels and metadata are also written to the
// data section as soon as they are added, outside any chunk, so a file cut
// short by a crash still describes every message before the cut.
//
// The reader walks the data section record by record with memory bounded by
// one chunk (at most kMaxChunkBytes), so it reads files far larger than
// memory, and it does not need the summary: a file cut short yields every
// complete message before the cut and reports it through truncated().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// A file that could not be written; the message names the file and the
// reason ("disk full", "read-only file system", "permission denied", ...).
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that is not what it should be; the message names the file and what
// is wrong with it (and where, as a byte offset, when that helps).
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace mcap {

// Largest chunk or other record the reader accepts, in bytes; a bigger one
// is refused as damaged instead of being allocated.
constexpr std::uint64_t kMaxChunkBytes = 64ull << 20;

struct Schema {
    std::uint16_t id = 0;  // from 1; 0 means "no schema"
    std::string name;      // e.g. "sensor_msgs/msg/Imu"
    std::string encoding;  // e.g. "ros2msg"
    std::string data;      // the definition text
};

struct Channel {
    std::uint16_t id = 0;
    std::uint16_t schemaId = 0;
    std::string topic;
    std::string messageEncoding;  // e.g. "cdr"
    std::map<std::string, std::string> metadata;
};

struct Metadata {
    std::string name;
    std::map<std::string, std::string> entries;
};

struct Message {
    std::uint16_t channelId = 0;
    std::uint32_t sequence = 0;
    std::uint64_t logTime = 0;      // ns since 1970
    std::uint64_t publishTime = 0;  // ns since 1970
    std::string_view data;          // valid until the next call on the reader
};

// Not thread-safe: one thread writes, or the caller serialises. The calls
// that write block on the disk (a chunk, up to chunkBytes, at a time); no
// call takes a lock.
class Writer {
  public:
    struct Options {
        std::string profile = "ros2";      // header profile
        std::string library;               // header library, e.g. "quorvane 2.0.2"
        std::size_t chunkBytes = 1 << 20;  // a chunk is closed at this size ...
        double flushSeconds = 0.5;         // ... or this long after its first message
    };

    // Creates (or truncates) the file and writes the magic and the header.
    // Throws WriteError.
    Writer(const std::string& path, const Options& options);
    // Closes the file as close() does, but swallows errors (call close() to
    // see them).
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Each returns the new record's id and writes it out at once (outside
    // any chunk). Throws WriteError.
    std::uint16_t addSchema(const std::string& name, const std::string& encoding,
                            const std::string& data);
    std::uint16_t addChannel(std::uint16_t schemaId, const std::string& topic,
                             const std::string& messageEncoding,
                             const std::map<std::string, std::string>& metadata = {});
    void addMetadata(const Metadata& metadata);

    // Appends a message to the open chunk (the sequence counts per channel
    // from 0); closes and writes the chunk when it is full or old (see
    // Options). Throws WriteError.
    void write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
               const void* data, std::size_t size);

    // Closes the open chunk, if any, writes it out and hands the bytes to the
    // kernel (fflush). Throws WriteError.
    void flush();

    // Writes the last chunk, the data end, the summary and the footer, and
    // closes the file. Idempotent. Throws WriteError.
    // After a write error (which the failing call threw, naming the file and
    // the system's reason) every call but close() throws WriteError again;
    // close() then only releases the file, leaving what was written readable
    // up to the cut.
    void close();

    const std::string& path() const;
    std::uint64_t bytesWritten() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads one file front to back. Not thread-safe; its calls block on the
// disk (a chunk at a time).
class Reader {
  public:
    // Opens the file and checks the magic and the header. Throws FormatError
    // for anything but a readable regular file that starts as MCAP does (a
    // directory, a FIFO, a device, an empty, foreign or short file).
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next message in file order, false at the end of the data section
    // (or at a cut: see truncated()). Schemas, channels and metadata met on
    // the way are kept and visible below. Throws FormatError for a damaged
    // record (a chunk whose CRC does not match, a record longer than the
    // file or than kMaxChunkBytes, an unsupported compression).
    bool next(Message& message);

    // What has been read so far.
    const Schema* schema(std::uint16_t id) const;
    const Channel* channel(std::uint16_t id) const;
    const std::map<std::uint16_t, Channel>& channels() const;
    const std::vector<Metadata>& metadata() const;

    // Reads on, without returning messages, up to the first chunk, so that
    // the schemas, channels and metadata a writer puts first are known.
    void readPreamble();

    // True when the file ended inside a record or before its footer: every
    // complete message before the cut was returned, those of a chunk cut
    // short too (without its CRC check: a cut changes no byte before it).
    bool truncated() const;
    const std::string& path() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mcap
}  // namespace formats
