#include "mcap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "crc32.h"

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace formats::mcap {
namespace {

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

void put8(Bytes& b, std::uint8_t v) {
    b.push_back(v);
}
void put16(Bytes& b, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void patch64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void putBytes(Bytes& b, const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}
void putString(Bytes& b, std::string_view s) {
    put32(b, std::uint32_t(s.size()));
    putBytes(b, s.data(), s.size());
}
void putStringMap(Bytes& b, const std::map<std::string, std::string>& m) {
    const std::size_t at = b.size();
    put32(b, 0);
    for (const auto& [key, value] : m) {
        putString(b, key);
        putString(b, value);
    }
    patch32(b, at, std::uint32_t(b.size() - at - 4));
}

// Starts a record in b and returns where its length goes; endRecord fills it
// in once the content is complete.
std::size_t beginRecord(Bytes& b, Opcode op) {
    put8(b, op);
    put64(b, 0);
    return b.size() - 8;
}
void endRecord(Bytes& b, std::size_t lengthAt) {
    patch64(b, lengthAt, b.size() - lengthAt - 8);
}

std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// ---- Decoding: a bounds-checked cursor over one record's content. A field
// that runs past the end throws Truncated, which the reader turns into a
// FormatError naming the record.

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

std::string at(std::uint64_t offset) {
    return "at byte " + std::to_string(offset);
}

// Why a write failed, in the words a user of the recorder understands, with
// the system's own text.
std::string writeFailure(const std::string& path, int err) {
    if (err == 0) err = EIO;
    std::string reason = std::strerror(err);
    if (err == ENOSPC) reason += " (disk full)";
#ifdef EDQUOT
    if (err == EDQUOT) reason += " (disk quota exceeded)";
#endif
    return "cannot write " + path + ": " + reason;
}

bool seekTo(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

// ============================================================================
// Writer

struct Writer::State {
    std::string path;
    Options options;
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;  // bytes handed to stdio so far: the file position
    // Which CRC the bytes being written join: the data section's (from the
    // file's first byte up to the data end record), the summary's (from the
    // summary's first byte up to the footer's CRC field), or neither.
    enum class Crc { Data, Summary, None } crcTarget = Crc::Data;
    Crc32 dataCrc;
    Crc32 summaryCrc;
    std::string error;  // the first write error; nothing is written after one
    bool closed = false;

    struct ChannelState {
        Channel channel;
        std::uint32_t nextSequence = 0;
        std::uint64_t messages = 0;
        // (log time, offset in the open chunk) of its messages in that chunk
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunkIndex;
    };
    std::vector<Schema> schemas;         // id i + 1 at [i]
    std::vector<ChannelState> channels;  // id i + 1 at [i]

    struct MetadataIndex {
        std::uint64_t offset;
        std::uint64_t length;
        std::string name;
    };
    std::vector<MetadataIndex> metadataIndexes;

    struct ChunkIndex {
        std::uint64_t startTime;
        std::uint64_t endTime;
        std::uint64_t offset;
        std::uint64_t length;
        std::map<std::uint16_t, std::uint64_t> messageIndexOffsets;
        std::uint64_t messageIndexLength;
        std::uint64_t recordsSize;
    };
    std::vector<ChunkIndex> chunkIndexes;

    std::uint64_t messageCount = 0;
    std::uint64_t firstLogTime = 0;  // over the whole file
    std::uint64_t lastLogTime = 0;

    // The open chunk: its records, as they will be written.
    Bytes chunk;
    std::uint64_t chunkStartTime = 0;
    std::uint64_t chunkEndTime = 0;
    std::chrono::steady_clock::time_point chunkOpened;

    Bytes scratch;  // a record being built

    void checkUsable() const {
        if (!error.empty()) throw WriteError(error + " (nothing more is written to it)");
        if (closed) throw std::logic_error("MCAP writer for " + path + " used after close()");
    }

    [[noreturn]] void fail(int err) {
        error = writeFailure(path, err);
        throw WriteError(error);
    }

    void emit(const void* data, std::size_t size) {
        if (size == 0) return;
        errno = 0;
        if (std::fwrite(data, 1, size, file) != size) fail(errno);
        if (crcTarget == Crc::Data) dataCrc.update(data, size);
        if (crcTarget == Crc::Summary) summaryCrc.update(data, size);
        offset += size;
    }
    void emit(const Bytes& b) { emit(b.data(), b.size()); }

    void handToKernel() {
        errno = 0;
        if (std::fflush(file) != 0) fail(errno);
    }

    void encodeSchema(Bytes& b, const Schema& s) {
        const std::size_t len = beginRecord(b, kSchema);
        put16(b, s.id);
        putString(b, s.name);
        putString(b, s.encoding);
        putString(b, s.data);
        endRecord(b, len);
    }

    void encodeChannel(Bytes& b, const Channel& c) {
        const std::size_t len = beginRecord(b, kChannel);
        put16(b, c.id);
        put16(b, c.schemaId);
        putString(b, c.topic);
        putString(b, c.messageEncoding);
        putStringMap(b, c.metadata);
        endRecord(b, len);
    }

    // Writes the open chunk, if it holds anything, and its message indexes.
    void writeChunk() {
        if (chunk.empty()) return;
        ChunkIndex index{};
        index.startTime = chunkStartTime;
        index.endTime = chunkEndTime;
        index.offset = offset;
        index.recordsSize = chunk.size();

        scratch.clear();
        const std::size_t len = beginRecord(scratch, kChunk);
        put64(scratch, chunkStartTime);
        put64(scratch, chunkEndTime);
        put64(scratch, chunk.size());
        put32(scratch, crc32(chunk.data(), chunk.size()));
        putString(scratch, "");  // uncompressed
        put64(scratch, chunk.size());
        patch64(scratch, len, kChunkFields + chunk.size());
        emit(scratch);
        emit(chunk);
        index.length = offset - index.offset;

        // One message index per channel with messages in the chunk, by log
        // time (several trackers' clocks interleave out of order).
        const std::uint64_t indexesStart = offset;
        for (ChannelState& c : channels) {
            if (c.chunkIndex.empty()) continue;
            std::stable_sort(c.chunkIndex.begin(), c.chunkIndex.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            index.messageIndexOffsets[c.channel.id] = offset;
            scratch.clear();
            const std::size_t at = beginRecord(scratch, kMessageIndex);
            put16(scratch, c.channel.id);
            put32(scratch, std::uint32_t(c.chunkIndex.size() * 16));
            for (const auto& [logTime, recordOffset] : c.chunkIndex) {
                put64(scratch, logTime);
                put64(scratch, recordOffset);
            }
            endRecord(scratch, at);
            emit(scratch);
            c.chunkIndex.clear();
        }
        index.messageIndexLength = offset - indexesStart;
        chunkIndexes.push_back(std::move(index));
        chunk.clear();
    }

    void writeSummaryAndFooter() {
        // The data end carries the CRC of everything before it.
        const std::uint32_t dataSectionCrc = dataCrc.value();
        crcTarget = Crc::None;
        scratch.clear();
        std::size_t len = beginRecord(scratch, kDataEnd);
        put32(scratch, dataSectionCrc);
        endRecord(scratch, len);
        emit(scratch);

        crcTarget = Crc::Summary;
        const std::uint64_t summaryStart = offset;
        struct Group {
            Opcode opcode;
            std::uint64_t start;
            std::uint64_t length;
        };
        std::vector<Group> groups;
        // Writes one group of summary records, all of one opcode, from b.
        auto emitGroup = [&](Opcode op, const Bytes& b) {
            if (b.empty()) return;
            groups.push_back({op, offset, b.size()});
            emit(b);
        };

        Bytes group;
        for (const Schema& s : schemas) encodeSchema(group, s);
        emitGroup(kSchema, group);

        group.clear();
        for (const ChannelState& c : channels) encodeChannel(group, c.channel);
        emitGroup(kChannel, group);

        group.clear();
        len = beginRecord(group, kStatistics);
        put64(group, messageCount);
        put16(group, std::uint16_t(schemas.size()));
        put32(group, std::uint32_t(channels.size()));
        put32(group, 0);  // attachments
        put32(group, std::uint32_t(metadataIndexes.size()));
        put32(group, std::uint32_t(chunkIndexes.size()));
        put64(group, firstLogTime);
        put64(group, lastLogTime);
        const std::size_t countsAt = group.size();
        put32(group, 0);
        for (const ChannelState& c : channels) {
            put16(group, c.channel.id);
            put64(group, c.messages);
        }
        patch32(group, countsAt, std::uint32_t(group.size() - countsAt - 4));
        endRecord(group, len);
        emitGroup(kStatistics, group);

        group.clear();
        for (const ChunkIndex& c : chunkIndexes) {
            len = beginRecord(group, kChunkIndex);
            put64(group, c.startTime);
            put64(group, c.endTime);
            put64(group, c.offset);
            put64(group, c.length);
            put32(group, std::uint32_t(c.messageIndexOffsets.size() * 10));
            for (const auto& [channel, at] : c.messageIndexOffsets) {
                put16(group, channel);
                put64(group, at);
            }
            put64(group, c.messageIndexLength);
            putString(group, "");
            put64(group, c.recordsSize);  // compressed size: the same, uncompressed
            put64(group, c.recordsSize);
            endRecord(group, len);
        }
        emitGroup(kChunkIndex, group);

        group.clear();
        for (const MetadataIndex& m : metadataIndexes) {
            len = beginRecord(group, kMetadataIndex);
            put64(group, m.offset);
            put64(group, m.length);
            putString(group, m.name);
            endRecord(group, len);
        }
        emitGroup(kMetadataIndex, group);

        const std::uint64_t summaryOffsetStart = offset;
        group.clear();
        for (const Group& g : groups) {
            len = beginRecord(group, kSummaryOffset);
            put8(group, g.opcode);
            put64(group, g.start);
            put64(group, g.length);
            endRecord(group, len);
        }
        emit(group);

        // The summary CRC runs on through the footer's two offsets.
        group.clear();
        len = beginRecord(group, kFooter);
        put64(group, summaryStart);
        put64(group, summaryOffsetStart);
        endRecord(group, len);
        patch64(group, len, kFooterContent);
        emit(group);
        crcTarget = Crc::None;
        group.clear();
        put32(group, summaryCrc.value());
        putBytes(group, kMagic, sizeof kMagic);
        emit(group);
    }
};

Writer::Writer(const std::string& path, const Options& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.options = options;
    // A chunk must stay readable: no bigger than readers accept.
    s.options.chunkBytes =
        std::min<std::size_t>(std::max<std::size_t>(s.options.chunkBytes, 1), kMaxChunkBytes / 2);
    errno = 0;
    s.file = std::fopen(path.c_str(), "wb");
    if (!s.file) {
        const int err = errno ? errno : EIO;
        throw WriteError("cannot create " + path + ": " + std::strerror(err));
    }
    try {
        s.emit(kMagic, sizeof kMagic);
        Bytes& b = s.scratch;
        const std::size_t len = beginRecord(b, kHeader);
        putString(b, s.options.profile);
        putString(b, s.options.library);
        endRecord(b, len);
        s.emit(b);
        // A file that can't be written fails here, not a chunk later.
        s.handToKernel();
    } catch (...) {
        std::fclose(s.file);
        s.file = nullptr;
        throw;
    }
}

Writer::~Writer() {
    try {
        close();
    } catch (const std::exception&) {
        // Reported by close() to those who call it.
    }
}

std::uint16_t Writer::addSchema(const std::string& name, const std::string& encoding,
                                const std::string& data) {
    State& s = *state_;
    s.checkUsable();
    if (s.schemas.size() >= 0xFFFF) throw std::length_error("too many MCAP schemas");
    Schema schema{std::uint16_t(s.schemas.size() + 1), name, encoding, data};
    s.scratch.clear();
    s.encodeSchema(s.scratch, schema);
    s.emit(s.scratch);
    s.handToKernel();
    s.schemas.push_back(std::move(schema));
    return s.schemas.back().id;
}

std::uint16_t Writer::addChannel(std::uint16_t schemaId, const std::string& topic,
                                 const std::string& messageEncoding,
                                 const std::map<std::string, std::string>& metadata) {
    State& s = *state_;
    s.checkUsable();
    if (schemaId > s.schemas.size())
        throw std::invalid_argument("MCAP channel " + topic + ": no schema " +
                                    std::to_string(schemaId));
    if (s.channels.size() >= 0xFFFF) throw std::length_error("too many MCAP channels");
    State::ChannelState c;
    c.channel =
        Channel{std::uint16_t(s.channels.size() + 1), schemaId, topic, messageEncoding, metadata};
    s.scratch.clear();
    s.encodeChannel(s.scratch, c.channel);
    s.emit(s.scratch);
    s.handToKernel();
    s.channels.push_back(std::move(c));
    return s.channels.back().channel.id;
}

void Writer::addMetadata(const Metadata& metadata) {
    State& s = *state_;
    s.checkUsable();
    s.scratch.clear();
    const std::size_t len = beginRecord(s.scratch, kMetadata);
    putString(s.scratch, metadata.name);
    putStringMap(s.scratch, metadata.entries);
    endRecord(s.scratch, len);
    const std::uint64_t at = s.offset;
    s.emit(s.scratch);
    s.handToKernel();
    s.metadataIndexes.push_back({at, s.scratch.size(), metadata.name});
}

void Writer::write(std::uint16_t channelId, std::uint64_t logTime, std::uint64_t publishTime,
                   const void* data, std::size_t size) {
    State& s = *state_;
    s.checkUsable();
    if (channelId == 0 || channelId > s.channels.size())
        throw std::invalid_argument("MCAP message on unknown channel " + std::to_string(channelId));
    if (size > kMaxChunkBytes / 2)
        throw std::invalid_argument("MCAP message of " + std::to_string(size) +
                                    " bytes: larger than a chunk may be");
    const auto now = std::chrono::steady_clock::now();
    // A message that would make the chunk bigger than readers accept starts
    // the next one.
    if (s.chunk.size() + kRecordPrefix + kMessageFields + size > kMaxChunkBytes) {
        s.writeChunk();
        s.handToKernel();
    }
    if (s.chunk.empty()) {
        s.chunkOpened = now;
        s.chunkStartTime = s.chunkEndTime = logTime;
    }
    State::ChannelState& c = s.channels[channelId - 1];
    c.chunkIndex.emplace_back(logTime, s.chunk.size());
    Bytes& b = s.chunk;
    put8(b, kMessage);
    put64(b, kMessageFields + size);
    put16(b, channelId);
    put32(b, c.nextSequence++);
    put64(b, logTime);
    put64(b, publishTime);
    putBytes(b, data, size);

    ++c.messages;
    s.firstLogTime = s.messageCount == 0 ? logTime : std::min(s.firstLogTime, logTime);
    s.lastLogTime = s.messageCount == 0 ? logTime : std::max(s.lastLogTime, logTime);
    ++s.messageCount;
    s.chunkStartTime = std::min(s.chunkStartTime, logTime);
    s.chunkEndTime = std::max(s.chunkEndTime, logTime);

    const std::chrono::duration<double> age = now - s.chunkOpened;
    if (s.chunk.size() >= s.options.chunkBytes || age.count() >= s.options.flushSeconds) {
        s.writeChunk();
        s.handToKernel();
    }
}

void Writer::flush() {
    State& s = *state_;
    s.checkUsable();
    s.writeChunk();
    s.handToKernel();
}

void Writer::close() {
    State& s = *state_;
    if (s.closed) return;
    s.closed = true;
    if (!s.error.empty()) {
        // The failure was reported when it happened; what reached the file
        // stays there, readable up to the cut.
        std::fclose(s.file);
        s.file = nullptr;
        return;
    }
    try {
        s.writeChunk();
        s.writeSummaryAndFooter();
        s.handToKernel();
    } catch (...) {
        std::fclose(s.file);
        s.file = nullptr;
        throw;
    }
    errno = 0;
    const int closed = std::fclose(s.file);
    s.file = nullptr;
    if (closed != 0) s.fail(errno);
}

const std::string& Writer::path() const {
    return state_->path;
}

std::uint64_t Writer::bytesWritten() const {
    return state_->offset;
}

// ============================================================================
// Reader

struct Reader::State {
    std::string path;
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
    std::uint64_t filePos = 0;  // where the FILE stands
    // The file ends with a footer and the magic: a record running past the
    // end is damage then, not a cut.
    bool complete = false;

    std::uint64_t offset = 0;  // the next record of the data section
    bool done = false;
    bool truncated = false;

    Bytes record;  // the content of the record being read (a chunk's, mostly)
    // Within a chunk: the records' span in `record`, the next one, and the
    // chunk's own offset in the file.
    bool inChunk = false;
    bool chunkCut = false;  // the chunk's record is incomplete (a cut file)
    std::size_t chunkPos = 0;
    std::size_t chunkEnd = 0;
    std::size_t chunkRecords = 0;
    std::uint64_t chunkOffset = 0;

    std::map<std::uint16_t, Schema> schemas;
    std::map<std::uint16_t, Channel> channels;
    std::vector<Metadata> metadata;

    [[noreturn]] void damaged(const std::string& what) const {
        throw FormatError(path + ": " + what);
    }

    // Reads size bytes at offset into dst; false when the file is shorter
    // than it was at open.
    bool readAt(std::uint64_t at, void* dst, std::size_t size) {
        if (at != filePos && !seekTo(file, at)) damaged("cannot seek " + formats::mcap::at(at));
        filePos = at;
        const std::size_t got = std::fread(dst, 1, size, file);
        filePos += got;
        if (got == size) return true;
        if (std::ferror(file)) damaged(std::string("read error: ") + std::strerror(errno));
        return false;
    }

    void stopAtCut() {
        done = true;
        truncated = true;
        inChunk = false;
    }

    // Reads the opcode and length of the record at offset; false (and the
    // end) when the file ends before them. cut tells that the record itself
    // is incomplete.
    bool readPrefix(std::uint8_t& opcode, std::uint64_t& length, bool& cut) {
        cut = false;
        std::uint8_t prefix[kRecordPrefix];
        if (fileSize - offset < kRecordPrefix || !readAt(offset, prefix, kRecordPrefix)) {
            stopAtCut();
            return false;
        }
        opcode = prefix[0];
        length = get64(prefix + 1);
        if (length > fileSize - offset - kRecordPrefix) {
            if (complete)
                damaged("record " + at(offset) + " claims " + std::to_string(length) +
                        " bytes, past the end of the file (" + std::to_string(fileSize) +
                        " bytes)");
            cut = true;
        }
        return true;
    }

    // Loads the content of a record whose prefix was read; at most `length`
    // bytes, all that are there when the record was cut.
    void load(std::uint8_t opcode, std::uint64_t length, bool cut) {
        const std::uint64_t available = cut ? fileSize - offset - kRecordPrefix : length;
        if (length > kMaxChunkBytes)
            damaged("record " + at(offset) + " (opcode " + std::to_string(opcode) + ") is " +
                    std::to_string(length) + " bytes, more than the " +
                    std::to_string(kMaxChunkBytes >> 20) + " MiB this reader accepts");
        record.resize(std::size_t(available));
        if (!readAt(offset + kRecordPrefix, record.data(), record.size())) {
            stopAtCut();
            record.clear();
        }
    }

    void parseSchema(Cursor& c) {
        Schema s;
        s.id = c.u16();
        s.name = c.string();
        s.encoding = c.string();
        s.data = std::string(c.bytes(c.u32()));
        if (s.id != 0) schemas[s.id] = std::move(s);  // id 0 is not a schema
    }

    void parseChannel(Cursor& c) {
        Channel ch;
        ch.id = c.u16();
        ch.schemaId = c.u16();
        ch.topic = c.string();
        ch.messageEncoding = c.string();
        ch.metadata = c.stringMap();
        channels[ch.id] = std::move(ch);
    }

    template <typename Where>
    void parseMessage(Cursor& c, Message& m, const Where& where) {
        m.channelId = c.u16();
        m.sequence = c.u32();
        m.logTime = c.u64();
        m.publishTime = c.u64();
        m.data = c.bytes(c.remaining());
        if (channels.find(m.channelId) == channels.end())
            damaged("message " + where() + " is on channel " + std::to_string(m.channelId) +
                    ", which no channel record before it describes");
    }

    // Opens the chunk now in `record`, read at byte `where`: checks it and
    // points at its records.
    void openChunk(std::uint64_t where, bool cut) {
        Cursor c(record.data(), record.size());
        std::uint64_t recordsSize = 0;
        std::uint32_t crc = 0;
        std::string compression;
        try {
            c.u64();  // start time
            c.u64();  // end time
            const std::uint64_t uncompressedSize = c.u64();
            crc = c.u32();
            compression = c.string();
            recordsSize = c.u64();
            if (!compression.empty())
                damaged("chunk " + at(where) + " is compressed with \"" + compression +
                        "\"; this reader reads uncompressed chunks only");
            if (!cut && recordsSize != uncompressedSize)
                damaged("chunk " + at(where) + ": its records are " + std::to_string(recordsSize) +
                        " bytes, its header says " + std::to_string(uncompressedSize));
        } catch (const Truncated&) {
            if (cut) {  // not even the chunk's fields are there
                stopAtCut();
                return;
            }
            damaged("chunk " + at(where) + ": its fields run past the record's end");
        }
        chunkPos = c.position();
        if (!cut) {
            if (recordsSize > c.remaining())
                damaged("chunk " + at(where) + ": its records run past the record's end");
            chunkEnd = chunkPos + std::size_t(recordsSize);
            if (crc != 0 && crc32(record.data() + chunkPos, std::size_t(recordsSize)) != crc)
                damaged("chunk " + at(where) + ": CRC mismatch (the file is damaged)");
        } else {
            // What arrived of a chunk cut short: its complete records are
            // read, unchecked, since a cut does not alter bytes.
            chunkEnd = chunkPos + std::size_t(std::min<std::uint64_t>(recordsSize, c.remaining()));
        }
        chunkRecords = chunkPos;
        chunkOffset = where;
        chunkCut = cut;
        inChunk = true;
    }

    // The next message of the open chunk; false when it has no more.
    bool nextInChunk(Message& m) {
        while (chunkPos < chunkEnd) {
            const std::size_t here = chunkPos;
            // Only an error spells out where (not every message).
            auto where = [&] {
                return "in the chunk " + at(chunkOffset) + " (record at offset " +
                       std::to_string(here - chunkRecords) + ")";
            };
            if (chunkEnd - here < kRecordPrefix) {
                if (chunkCut) break;
                damaged("a record " + where() + " runs past the chunk's end");
            }
            const std::uint8_t opcode = record[here];
            const std::uint64_t length = get64(record.data() + here + 1);
            if (length > chunkEnd - here - kRecordPrefix) {
                if (chunkCut) break;
                damaged("a record " + where() + " runs past the chunk's end");
            }
            chunkPos = here + kRecordPrefix + std::size_t(length);
            Cursor c(record.data() + here + kRecordPrefix, std::size_t(length));
            try {
                switch (opcode) {
                    case kSchema:
                        parseSchema(c);
                        break;
                    case kChannel:
                        parseChannel(c);
                        break;
                    case kMessage:
                        parseMessage(c, m, where);
                        return true;
                    default:
                        break;  // not ours to read
                }
            } catch (const Truncated&) {
                damaged("a record " + where() + " is shorter than its fields");
            }
        }
        inChunk = false;
        if (chunkCut) stopAtCut();
        return false;
    }

    // Reads the record at offset. Returns true with m filled for a message
    // outside any chunk; opens a chunk; keeps schemas, channels and
    // metadata; skips the rest.
    bool step(Message& m) {
        std::uint8_t opcode = 0;
        std::uint64_t length = 0;
        bool cut = false;
        if (!readPrefix(opcode, length, cut)) return false;
        const std::uint64_t here = offset;
        switch (opcode) {
            case kDataEnd:
            case kFooter:
                // The end of the data: what follows is the summary. A file
                // whose footer is missing was cut in its summary.
                done = true;
                truncated = !complete;
                return false;
            case kChunk:
                load(opcode, length, cut);
                if (done) return false;
                offset = std::min(offset + kRecordPrefix + length, fileSize);
                openChunk(here, cut);
                return false;
            case kSchema:
            case kChannel:
            case kMetadata:
            case kMessage: {
                if (cut) {  // an incomplete record outside a chunk holds nothing
                    stopAtCut();
                    return false;
                }
                load(opcode, length, cut);
                if (done) return false;
                offset += kRecordPrefix + length;
                Cursor c(record.data(), record.size());
                try {
                    if (opcode == kSchema) parseSchema(c);
                    if (opcode == kChannel) parseChannel(c);
                    if (opcode == kMetadata) {
                        Metadata md;
                        md.name = c.string();
                        md.entries = c.stringMap();
                        metadata.push_back(std::move(md));
                    }
                    if (opcode == kMessage) {
                        parseMessage(c, m, [&] { return at(here); });
                        return true;
                    }
                } catch (const Truncated&) {
                    damaged("record " + at(here) + " (opcode " + std::to_string(opcode) +
                            ") is shorter than its fields");
                }
                return false;
            }
            default:
                // Message indexes, attachments, records of later versions:
                // skipped without reading them.
                if (cut) {
                    stopAtCut();
                    return false;
                }
                offset += kRecordPrefix + length;
                return false;
        }
    }
};

Reader::Reader(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    auto refuse = [&](const std::string& what) { throw FormatError(path + ": " + what); };
#ifdef _WIN32
    struct _stat64 st {};
    if (_stat64(path.c_str(), &st) != 0)
        refuse(std::string("cannot open: ") + std::strerror(errno));
    const auto mode = st.st_mode;
    if ((mode & _S_IFMT) == _S_IFDIR) refuse("is a directory, not an MCAP file");
    if ((mode & _S_IFMT) != _S_IFREG) refuse("is not a regular file");
    s.file = std::fopen(path.c_str(), "rb");
    if (!s.file) refuse(std::string("cannot open: ") + std::strerror(errno));
#else
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be
    // refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) refuse(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        refuse(std::string("cannot read: ") + std::strerror(err));
    }
    const char* notRegular = nullptr;
    if (S_ISDIR(st.st_mode))
        notRegular = "is a directory, not an MCAP file";
    else if (S_ISFIFO(st.st_mode))
        notRegular = "is a FIFO (named pipe), not a regular file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        notRegular = "is a device, not a regular file";
    else if (!S_ISREG(st.st_mode))
        notRegular = "is not a regular file";
    if (notRegular) {
        ::close(fd);
        refuse(notRegular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    s.file = ::fdopen(fd, "rb");
    if (!s.file) {
        const int err = errno;
        ::close(fd);
        refuse(std::string("cannot open: ") + std::strerror(err));
    }
#endif
    try {
        s.fileSize = std::uint64_t(st.st_size);
        if (s.fileSize == 0) refuse("the file is empty");

        std::uint8_t magic[sizeof kMagic] = {};
        const std::size_t head = std::size_t(std::min<std::uint64_t>(s.fileSize, sizeof kMagic));
        if (!s.readAt(0, magic, head)) refuse("cannot read its start");
        if (std::memcmp(magic, kMagic, std::min<std::size_t>(head, 5)) != 0)
            refuse("not an MCAP file (it does not start with the MCAP magic bytes)");
        if (head < sizeof kMagic)
            refuse("too short to be an MCAP file (" + std::to_string(s.fileSize) + " bytes)");
        if (magic[5] != kMagic[5])
            refuse("MCAP major version '" + std::string(1, char(magic[5])) +
                   "' is not supported (only '0')");
        if (std::memcmp(magic + 6, kMagic + 6, 2) != 0)
            refuse("not an MCAP file (its magic bytes are damaged)");

        // Complete when it ends with a footer record and the magic.
        constexpr std::uint64_t kTail = kRecordPrefix + kFooterContent + sizeof kMagic;
        if (s.fileSize >= sizeof kMagic + kTail) {
            std::uint8_t tail[kTail];
            if (s.readAt(s.fileSize - kTail, tail, kTail))
                s.complete = tail[0] == kFooter && get64(tail + 1) == kFooterContent &&
                             std::memcmp(tail + kTail - sizeof kMagic, kMagic, sizeof kMagic) == 0;
        }

        // The header record comes first.
        s.offset = sizeof kMagic;
        std::uint8_t opcode = 0;
        std::uint64_t length = 0;
        bool cut = false;
        if (!s.readPrefix(opcode, length, cut) || cut)
            refuse("cut short inside its header record (" + std::to_string(s.fileSize) + " bytes)");
        if (opcode != kHeader) refuse("not an MCAP file (no header record after the magic bytes)");
        s.offset += kRecordPrefix + length;
    } catch (...) {
        std::fclose(s.file);
        s.file = nullptr;
        throw;
    }
}

Reader::~Reader() {
    if (state_->file) std::fclose(state_->file);
}

bool Reader::next(Message& message) {
    State& s = *state_;
    for (;;) {
        if (s.inChunk) {
            if (s.nextInChunk(message)) return true;
            continue;
        }
        if (s.done) return false;
        if (s.step(message)) return true;
    }
}

void Reader::readPreamble() {
    State& s = *state_;
    while (!s.inChunk && !s.done) {
        std::uint8_t opcode = 0;
        if (s.fileSize - s.offset < 1 || !s.readAt(s.offset, &opcode, 1)) return;
        // Stops before the first message, in a chunk or not, so next()
        // returns it.
        if (opcode == kChunk || opcode == kMessage || opcode == kDataEnd || opcode == kFooter)
            return;
        Message unused;
        s.step(unused);
    }
}

const Schema* Reader::schema(std::uint16_t id) const {
    auto it = state_->schemas.find(id);
    return it == state_->schemas.end() ? nullptr : &it->second;
}

const Channel* Reader::channel(std::uint16_t id) const {
    auto it = state_->channels.find(id);
    return it == state_->channels.end() ? nullptr : &it->second;
}

const std::map<std::uint16_t, Channel>& Reader::channels() const {
    return state_->channels;
}

const std::vector<Metadata>& Reader::metadata() const {
    return state_->metadata;
}

bool Reader::truncated() const {
    return state_->truncated;
}

const std::string& Reader::path() const {
    return state_->path;
}

}  // namespace formats::mcap
