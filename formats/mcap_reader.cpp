// The MCAP reader (mcap.h): the data section walked record by record, one
// chunk in memory at a time, without the summary, so that a file cut short
// still yields every complete message before the cut.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "crc32.h"
#include "mcap.h"
#include "mcap_records.h"

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace formats::mcap {
namespace {

bool seekTo(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Opens path for reading and tells its size; throws FormatError naming the
// file for anything but a readable regular file (a directory, a FIFO, a
// device).
std::FILE* openRegularFile(const std::string& path, std::uint64_t& size) {
    auto refuse = [&](const std::string& what) { throw FormatError(path + ": " + what); };
#ifdef _WIN32
    struct _stat64 st {};
    if (_stat64(path.c_str(), &st) != 0)
        refuse(std::string("cannot open: ") + std::strerror(errno));
    const auto mode = st.st_mode;
    if ((mode & _S_IFMT) == _S_IFDIR) refuse("is a directory, not an MCAP file");
    if ((mode & _S_IFMT) != _S_IFREG) refuse("is not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) refuse(std::string("cannot open: ") + std::strerror(errno));
#else
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be
    // refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) refuse(std::string("cannot open: ") + std::strerror(errno));
    // Its argument, errno read into it, is made before close() may change errno.
    auto closeAndRefuse = [&](const std::string& what) {
        ::close(fd);
        refuse(what);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) closeAndRefuse(std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        closeAndRefuse("is a directory, not an MCAP file");
    else if (S_ISFIFO(st.st_mode))
        closeAndRefuse("is a FIFO (named pipe), not a regular file");
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        closeAndRefuse("is a device, not a regular file");
    else if (!S_ISREG(st.st_mode))
        closeAndRefuse("is not a regular file");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) closeAndRefuse(std::string("cannot open: ") + std::strerror(errno));
#endif
    size = std::uint64_t(st.st_size);
    return file;
}

}  // namespace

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
        if (at != filePos && !seekTo(file, at)) damaged("cannot seek " + atByte(at));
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
                damaged("record " + atByte(offset) + " claims " + std::to_string(length) +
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
            damaged("record " + atByte(offset) + " (opcode " + std::to_string(opcode) + ") is " +
                    std::to_string(length) + " bytes, more than the " +
                    std::to_string(kMaxChunkBytes >> 20) + " MiB this reader accepts");
        record.resize(std::size_t(available));
        if (!readAt(offset + kRecordPrefix, record.data(), record.size())) {
            stopAtCut();
            record.clear();
        }
    }

    // Keeps the schema or channel whose content c holds, or fills m from
    // the message it holds and returns true; where() says where the record
    // lies, for an error. Other records are not read here. Throws Truncated.
    template <typename Where>
    bool parseRecord(std::uint8_t opcode, Cursor& c, Message& m, const Where& where) {
        switch (opcode) {
            case kSchema: {
                Schema s = readSchema(c);
                if (s.id != 0) schemas[s.id] = std::move(s);  // id 0 is not a schema
                return false;
            }
            case kChannel: {
                Channel ch = readChannel(c);
                channels[ch.id] = std::move(ch);
                return false;
            }
            case kMessage:
                readMessage(c, m);
                if (channels.find(m.channelId) == channels.end())
                    damaged("message " + where() + " is on channel " + std::to_string(m.channelId) +
                            ", which no channel record before it describes");
                return true;
            default:
                return false;
        }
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
                damaged("chunk " + atByte(where) + " is compressed with \"" + compression +
                        "\"; this reader reads uncompressed chunks only");
            if (!cut && recordsSize != uncompressedSize)
                damaged("chunk " + atByte(where) + ": its records are " +
                        std::to_string(recordsSize) + " bytes, its header says " +
                        std::to_string(uncompressedSize));
        } catch (const Truncated&) {
            if (cut) {  // not even the chunk's fields are there
                stopAtCut();
                return;
            }
            damaged("chunk " + atByte(where) + ": its fields run past the record's end");
        }
        chunkPos = c.position();
        if (!cut) {
            if (recordsSize > c.remaining())
                damaged("chunk " + atByte(where) + ": its records run past the record's end");
            chunkEnd = chunkPos + std::size_t(recordsSize);
            if (crc != 0 && crc32(record.data() + chunkPos, std::size_t(recordsSize)) != crc)
                damaged("chunk " + atByte(where) + ": CRC mismatch (the file is damaged)");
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
                return "in the chunk " + atByte(chunkOffset) + " (record at offset " +
                       std::to_string(here - chunkRecords) + ")";
            };
            const std::size_t left = chunkEnd - here;
            const std::uint64_t length = left < kRecordPrefix ? 0 : get64(record.data() + here + 1);
            if (left < kRecordPrefix || length > left - kRecordPrefix) {
                if (chunkCut) break;
                damaged("a record " + where() + " runs past the chunk's end");
            }
            const std::uint8_t opcode = record[here];
            chunkPos = here + kRecordPrefix + std::size_t(length);
            Cursor c(record.data() + here + kRecordPrefix, std::size_t(length));
            try {
                if (parseRecord(opcode, c, m, where)) return true;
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
                    if (opcode == kMetadata)
                        metadata.push_back(readMetadata(c));
                    else if (parseRecord(opcode, c, m, [&] { return atByte(here); }))
                        return true;
                } catch (const Truncated&) {
                    damaged("record " + atByte(here) + " (opcode " + std::to_string(opcode) +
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
    s.file = openRegularFile(path, s.fileSize);
    try {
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
