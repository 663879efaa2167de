// The MCAP writer (mcap.h): messages gathered into uncompressed chunks in
// memory, everything else written out at once; the summary and the footer
// at close().
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "crc32.h"
#include "mcap.h"
#include "mcap_records.h"

namespace formats::mcap {
namespace {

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

}  // namespace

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

    // Writes the record in scratch and hands it to the kernel: schemas,
    // channels and metadata go out at once, so that a file cut short by a
    // crash still describes every message before the cut.
    void emitNow() {
        emit(scratch);
        handToKernel();
    }

    // Writes the open chunk, if it holds anything, and its message indexes.
    void writeChunk() {
        if (chunk.empty()) return;
        ChunkIndex index{};
        index.startTime = chunkStartTime;
        index.endTime = chunkEndTime;
        index.offset = offset;
        index.recordsSize = chunk.size();

        // The chunk's fields here, its records straight from `chunk`.
        scratch.clear();
        put8(scratch, kChunk);
        put64(scratch, kChunkFields + chunk.size());
        put64(scratch, chunkStartTime);
        put64(scratch, chunkEndTime);
        put64(scratch, chunk.size());
        put32(scratch, crc32(chunk.data(), chunk.size()));
        putString(scratch, "");  // uncompressed
        put64(scratch, chunk.size());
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
            putRecord(scratch, kMessageIndex, [&] {
                put16(scratch, c.channel.id);
                put32(scratch, std::uint32_t(c.chunkIndex.size() * 16));
                for (const auto& [logTime, recordOffset] : c.chunkIndex) {
                    put64(scratch, logTime);
                    put64(scratch, recordOffset);
                }
            });
            emit(scratch);
            c.chunkIndex.clear();
        }
        index.messageIndexLength = offset - indexesStart;
        chunkIndexes.push_back(std::move(index));
        chunk.clear();
    }

    void putStatistics(Bytes& b) const {
        putRecord(b, kStatistics, [&] {
            put64(b, messageCount);
            put16(b, std::uint16_t(schemas.size()));
            put32(b, std::uint32_t(channels.size()));
            put32(b, 0);  // attachments
            put32(b, std::uint32_t(metadataIndexes.size()));
            put32(b, std::uint32_t(chunkIndexes.size()));
            put64(b, firstLogTime);
            put64(b, lastLogTime);
            putSized(b, [&] {
                for (const ChannelState& c : channels) {
                    put16(b, c.channel.id);
                    put64(b, c.messages);
                }
            });
        });
    }

    static void putChunkIndex(Bytes& b, const ChunkIndex& c) {
        putRecord(b, kChunkIndex, [&] {
            put64(b, c.startTime);
            put64(b, c.endTime);
            put64(b, c.offset);
            put64(b, c.length);
            put32(b, std::uint32_t(c.messageIndexOffsets.size() * 10));
            for (const auto& [channel, at] : c.messageIndexOffsets) {
                put16(b, channel);
                put64(b, at);
            }
            put64(b, c.messageIndexLength);
            putString(b, "");
            put64(b, c.recordsSize);  // compressed size: the same, uncompressed
            put64(b, c.recordsSize);
        });
    }

    static void putMetadataIndex(Bytes& b, const MetadataIndex& m) {
        putRecord(b, kMetadataIndex, [&] {
            put64(b, m.offset);
            put64(b, m.length);
            putString(b, m.name);
        });
    }

    void writeSummaryAndFooter() {
        // The data end carries the CRC of everything before it.
        const std::uint32_t dataSectionCrc = dataCrc.value();
        crcTarget = Crc::None;
        scratch.clear();
        putRecord(scratch, kDataEnd, [&] { put32(scratch, dataSectionCrc); });
        emit(scratch);

        crcTarget = Crc::Summary;
        const std::uint64_t summaryStart = offset;
        struct Group {
            Opcode opcode;
            std::uint64_t start;
            std::uint64_t length;
        };
        std::vector<Group> groups;
        Bytes group;
        // Writes one group of summary records, all of one opcode: those
        // putRecords() appends to `group`.
        auto emitGroup = [&](Opcode op, const auto& putRecords) {
            group.clear();
            putRecords();
            if (group.empty()) return;
            groups.push_back({op, offset, group.size()});
            emit(group);
        };
        emitGroup(kSchema, [&] {
            for (const Schema& s : schemas) putSchema(group, s);
        });
        emitGroup(kChannel, [&] {
            for (const ChannelState& c : channels) putChannel(group, c.channel);
        });
        emitGroup(kStatistics, [&] { putStatistics(group); });
        emitGroup(kChunkIndex, [&] {
            for (const ChunkIndex& c : chunkIndexes) putChunkIndex(group, c);
        });
        emitGroup(kMetadataIndex, [&] {
            for (const MetadataIndex& m : metadataIndexes) putMetadataIndex(group, m);
        });

        const std::uint64_t summaryOffsetStart = offset;
        group.clear();
        for (const Group& g : groups) {
            putRecord(group, kSummaryOffset, [&] {
                put8(group, g.opcode);
                put64(group, g.start);
                put64(group, g.length);
            });
        }
        emit(group);

        // The summary CRC runs on through the footer's two offsets, so the
        // footer's length counts the CRC written after them.
        group.clear();
        put8(group, kFooter);
        put64(group, kFooterContent);
        put64(group, summaryStart);
        put64(group, summaryOffsetStart);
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
        putRecord(b, kHeader, [&] {
            putString(b, s.options.profile);
            putString(b, s.options.library);
        });
        // A file that can't be written fails here, not a chunk later.
        s.emitNow();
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
    putSchema(s.scratch, schema);
    s.emitNow();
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
    putChannel(s.scratch, c.channel);
    s.emitNow();
    s.channels.push_back(std::move(c));
    return s.channels.back().channel.id;
}

void Writer::addMetadata(const Metadata& metadata) {
    State& s = *state_;
    s.checkUsable();
    s.scratch.clear();
    putMetadata(s.scratch, metadata);
    const std::uint64_t at = s.offset;
    s.emitNow();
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
    putMessage(s.chunk, channelId, c.nextSequence++, logTime, publishTime, data, size);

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

}  // namespace formats::mcap
