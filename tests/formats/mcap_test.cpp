// The MCAP writer and reader: what the reader gets back from the writer, how
// it takes files cut short, damaged or not MCAP at all, and how the writer
// takes a disk that refuses its bytes. The check by the npm packages (a
// reader we did not write) is at the end.
#include "mcap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "error_of.h"
#include "mcap_check.h"

namespace {

namespace fs = std::filesystem;
using formats::FormatError;
using formats::WriteError;
using formats::mcap::Message;
using formats::mcap::Metadata;
using formats::mcap::Reader;
using formats::mcap::Writer;
using Quorvane::testing::errorOf;

// A fresh folder per test, removed after it.
class Mcap : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in name in place and creates a new, unique folder. An ASSERT
    // failure here ends the test before it runs.
    void SetUp() override {
        char name[] = "/tmp/quorvane_mcap_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    // This runs after failing tests too, so no folder is left behind.
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Binary mode with trunc, so the file holds exactly these bytes and nothing left from an earlier
// write.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fields of one message that a round trip must keep. operator== lets EXPECT_EQ compare whole
// vectors of them.
struct Sent {
    std::uint16_t channel;
    std::uint32_t sequence;
    std::uint64_t logTime;
    std::uint64_t publishTime;
    std::string data;
    bool operator==(const Sent& o) const {
        return channel == o.channel && sequence == o.sequence && logTime == o.logTime &&
               publishTime == o.publishTime && data == o.data;
    }
};

// Prints the size of the data and not its bytes, so failure output stays short.
std::ostream& operator<<(std::ostream& os, const Sent& m) {
    return os << "channel " << m.channel << " #" << m.sequence << " at " << m.logTime << " ("
              << m.data.size() << " bytes)";
}

// Every message the reader returns, and the FormatError that ended the
// reading, if any.
struct ReadBack {
    std::vector<Sent> messages;
    std::string error;
    bool truncated = false;
};

// Messages read before a FormatError stay in r. truncated is set only when the loop ends without
// an exception. The tests treat an empty error from errorOf as a reading that raised none.
ReadBack readAll(const std::string& path) {
    ReadBack r;
    r.error = errorOf([&] {
        Reader reader(path);
        Message m;
        while (reader.next(m))
            r.messages.push_back(
                {m.channelId, m.sequence, m.logTime, m.publishTime, std::string(m.data)});
        r.truncated = reader.truncated();
    });
    return r;
}

// A recording of two channels written with small chunks, with the file's
// length after each chunk, so cuts can be placed at and between them.
struct Sample {
    std::vector<Sent> sent;
    // bytesWritten() after each flush and the messages sent by then
    std::vector<std::pair<std::uint64_t, std::size_t>> boundaries;
    std::uint64_t dataEnd = 0;  // the length before close()
    // The file length after close(), summary included.
    std::uint64_t size = 0;
};

// With a 1 MiB chunk size and a flush interval of 1e9 seconds, the only thing that closes a chunk
// is flush(). So each outer pass is exactly one chunk of perChunk messages: 4 × 10 = 40 by
// default.
Sample writeSample(const std::string& path, int chunks = 4, int perChunk = 10) {
    Sample s;
    Writer::Options options;
    options.library = "mcap_test";
    options.chunkBytes = 1 << 20;  // chunks end at flush() only
    options.flushSeconds = 1e9;
    Writer w(path, options);
    const std::uint16_t schema = w.addSchema("test_msgs/msg/Blob", "ros2msg", "uint8[] data\n");
    const std::uint16_t a = w.addChannel(schema, "/a", "cdr", {{"kind", "first"}});
    // The metadata sits between the two channels, so the records before the first chunk are of
    // mixed kinds.
    w.addMetadata({"device", {{"id", "T1"}, {"firmware", "2.1"}}});
    const std::uint16_t b = w.addChannel(schema, "/b", "cdr");
    // One counter per channel id, each starting at 0, so sequence numbers count up separately on
    // /a and /b.
    std::uint32_t sequence[3] = {0, 0, 0};
    for (int c = 0; c < chunks; ++c) {
        for (int i = 0; i < perChunk; ++i) {
            const int k = c * perChunk + i;
            // Every third message, k = 0, 3, 6 and so on, goes to /b; the rest go to /a.
            const std::uint16_t channel = k % 3 == 0 ? b : a;
            // Sizes from empty up, as CDR (an encapsulation header, the
            // length, the bytes); log times not in order across channels.
            const auto n = static_cast<std::uint32_t>(k * 7 % 50);
            std::string data("\0\1\0\0", 4);
            data += std::string(reinterpret_cast<const char*>(&n), 4);
            data += std::string(n, char('A' + k % 26));
            // /b messages are 1500 ns earlier than their position suggests. For example, k = 2 on
            // /a logs at base + 2000, and k = 3 on /b logs at base + 1500, before it.
            const std::uint64_t logTime =
                1'700'000'000'000'000'000ull + 1000u * k - (channel == b ? 1500u : 0u);
            w.write(channel, logTime, logTime + 5, data.data(), data.size());
            s.sent.push_back({channel, sequence[channel]++, logTime, logTime + 5, data});
        }
        w.flush();
        // Each entry pairs the file length after this chunk with the number of messages sent so
        // far. The cut tests place their cuts from these.
        s.boundaries.emplace_back(w.bytesWritten(), s.sent.size());
    }
    // Taken before close(), which then writes the summary.
    s.dataEnd = w.bytesWritten();
    w.close();
    s.size = w.bytesWritten();
    return s;
}

TEST_F(Mcap, RoundTripReturnsEveryMessageWithItsChannelsAndMetadata) {
    const Sample s = writeSample(file("r.mcap"));
    EXPECT_EQ(fs::file_size(file("r.mcap")), s.size);

    Reader reader(file("r.mcap"));
    // The description written before the first chunk is known before any
    // message is returned.
    reader.readPreamble();
    ASSERT_EQ(reader.channels().size(), 2u);
    // Id 1 is expected to be /a, the first channel added.
    const auto* a = reader.channel(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->topic, "/a");
    EXPECT_EQ(a->messageEncoding, "cdr");
    EXPECT_EQ(a->metadata.at("kind"), "first");
    const auto* schema = reader.schema(a->schemaId);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->name, "test_msgs/msg/Blob");
    EXPECT_EQ(schema->encoding, "ros2msg");
    EXPECT_EQ(schema->data, "uint8[] data\n");
    ASSERT_EQ(reader.metadata().size(), 1u);
    EXPECT_EQ(reader.metadata()[0].name, "device");
    EXPECT_EQ(reader.metadata()[0].entries.at("firmware"), "2.1");

    std::vector<Sent> got;
    Message m;
    while (reader.next(m))
        got.push_back({m.channelId, m.sequence, m.logTime, m.publishTime, std::string(m.data)});
    // The expected order is the write order, not log time order: /b's earlier log times must not
    // move its messages ahead.
    EXPECT_EQ(got, s.sent);
    EXPECT_FALSE(reader.truncated());
    // Calling next() again after the end keeps returning false.
    EXPECT_FALSE(reader.next(m));
}

TEST_F(Mcap, WriterClosesAChunkWhenFullOrOldAndOnFlush) {
    // Nothing of a chunk reaches the file before it is closed; a reader of
    // the file meanwhile sees a cut file with the messages of closed chunks.
    const std::string payload(100, 'x');
    // The reader works on a copy, so it sees a snapshot of the file while the writer still has it
    // open.
    auto messagesNow = [&](const std::string& path) {
        const std::string copy = path + ".copy";
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        return readAll(copy);
    };
    struct Case {
        const char* what;
        std::size_t chunkBytes;
        double flushSeconds;
        // A 100-byte payload with its record fields stays under the 250-byte chunk size, and two
        // of them pass it. So only the third message is still held in an open chunk.
        std::size_t visibleAfterThree;  // before flush()
    } cases[] = {
        {"large and young: kept", 1 << 20, 1e9, 0},
        {"full after each message", 1, 1e9, 3},
        {"old at once", 1 << 20, 0.0, 3},
        {"full after two messages", 250, 1e9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("chunks.mcap");
        Writer::Options options;
        options.chunkBytes = c.chunkBytes;
        options.flushSeconds = c.flushSeconds;
        Writer w(path, options);
        // A schema id of 0 means, in MCAP, that the channel has no schema.
        const std::uint16_t ch = w.addChannel(0, "/x", "cdr");
        for (int i = 0; i < 3; ++i) w.write(ch, 10 + i, 10 + i, payload.data(), payload.size());
        ReadBack now = messagesNow(path);
        EXPECT_EQ(now.error, "");
        // A file that is still being written must read as cut, not as damaged.
        EXPECT_TRUE(now.truncated);
        EXPECT_EQ(now.messages.size(), c.visibleAfterThree);
        w.flush();
        EXPECT_EQ(messagesNow(path).messages.size(), 3u);
        w.close();
        // A second close() must not throw or write again.
        w.close();  // idempotent
        now = readAll(path);
        EXPECT_EQ(now.messages.size(), 3u);
        EXPECT_FALSE(now.truncated);
    }
}

// A file cut anywhere yields the messages before the cut, in order and
// intact, and says it was cut; a file cut inside its magic or header is
// refused.
TEST_F(Mcap, CutFileYieldsEveryCompleteMessageBeforeTheCut) {
    const Sample s = writeSample(file("full.mcap"));
    const std::string bytes = readFile(file("full.mcap"));
    ASSERT_EQ(s.boundaries.size(), 4u);
    const auto [firstEnd, firstCount] = s.boundaries[0];
    const auto [secondEnd, secondCount] = s.boundaries[1];
    // The byte length of the second chunk and its message indexes. The cuts below place themselves
    // at fractions of it.
    const std::uint64_t second = secondEnd - firstEnd;  // chunk 2 and its indexes

    struct Cut {
        const char* what;
        std::uint64_t at;
        std::size_t atLeast;
        std::size_t atMost;
        const char* error;  // when refused
    } cuts[] = {
        {"inside the magic", 5, 0, 0, "too short"},
        {"inside the header", 12, 0, 0, "cut short inside its header"},
        {"after the first chunk", firstEnd, firstCount, firstCount, nullptr},
        {"inside the next record's prefix", firstEnd + 4, firstCount, firstCount, nullptr},
        {"inside the next chunk's fields", firstEnd + 20, firstCount, firstCount, nullptr},
        {"early in the next chunk", firstEnd + second / 3, firstCount, secondCount - 1, nullptr},
        {"late in the next chunk", firstEnd + second * 2 / 3, firstCount + 1, secondCount, nullptr},
        {"inside its message indexes", secondEnd - 3, secondCount, secondCount, nullptr},
        {"after the last chunk", s.dataEnd, s.sent.size(), s.sent.size(), nullptr},
        {"inside the summary", s.dataEnd + 30, s.sent.size(), s.sent.size(), nullptr},
        {"without its last byte", s.size - 1, s.sent.size(), s.sent.size(), nullptr},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.what) + " (byte " + std::to_string(cut.at) + ")");
        // Each cut must be shorter than the file, or the case would test nothing.
        ASSERT_LT(cut.at, bytes.size());
        const std::string path = file("cut.mcap");
        writeFile(path, bytes.substr(0, cut.at));
        const ReadBack r = readAll(path);
        if (cut.error) {
            EXPECT_NE(r.error.find(cut.error), std::string::npos) << r.error;
            EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
            continue;
        }
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(r.truncated);
        EXPECT_GE(r.messages.size(), cut.atLeast);
        EXPECT_LE(r.messages.size(), cut.atMost);
        ASSERT_LE(r.messages.size(), s.sent.size());
        // The messages returned are a prefix of those sent, in the same order.
        EXPECT_TRUE(std::equal(r.messages.begin(), r.messages.end(), s.sent.begin()));
    }
}

TEST_F(Mcap, DamagedFileIsRefusedNamingWhatAndWhere) {
    const Sample s = writeSample(file("good.mcap"));
    const std::string good = readFile(file("good.mcap"));
    // The first boundary is the file length after the first chunk, so this is the offset where the
    // second chunk's record starts.
    const std::uint64_t secondChunk = s.boundaries[0].first;
    auto patched = [&](std::uint64_t at, const std::string& bytes) {
        std::string b = good;
        // Overwrites bytes in a copy of the good file; its length stays the same.
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    std::string huge(8, '\0');
    // In the 8-byte little-endian length, byte 5 set to 1 gives 1 << 40. Patched at secondChunk +
    // 1, this replaces the length that follows the chunk's opcode byte.
    huge[5] = 1;  // 2^40 bytes
    std::string insertedRecord = good;
    // 12 bytes: opcode 0x80, a little-endian length of 3 and three bytes of content. It is placed
    // just before the second chunk. The reader is expected to skip it by its length and return
    // every message without an error.
    insertedRecord.insert(secondChunk, std::string("\x80\x03\0\0\0\0\0\0\0abc", 12));

    struct Case {
        const char* what;
        std::string bytes;
        std::size_t messagesFirst;  // returned before the error
        const char* error;          // "" for none
    } cases[] = {
        {"a flipped byte in the second chunk", patched(secondChunk + 120, "\xFF"),
         s.boundaries[0].second, "CRC mismatch"},
        {"a chunk longer than the file", patched(secondChunk + 1, huge), s.boundaries[0].second,
         "past the end of the file"},
        {"a chunk longer than the reader takes, in a cut file",
         patched(secondChunk + 1, huge).substr(0, s.boundaries[1].first), s.boundaries[0].second,
         "MiB this reader accepts"},
        {"a record of an unknown kind between chunks", insertedRecord, s.sent.size(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("damaged.mcap");
        writeFile(path, c.bytes);
        const ReadBack r = readAll(path);
        EXPECT_EQ(r.messages.size(), c.messagesFirst);
        // An empty error string marks the one case that must read to the end, untouched.
        if (*c.error == '\0') {
            EXPECT_EQ(r.error, "");
            EXPECT_FALSE(r.truncated);
            continue;
        }
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
    }
    // The byte offset named is the damaged chunk's.
    writeFile(file("crc.mcap"), patched(secondChunk + 120, "\xFF"));
    // The error names the offset where the damaged chunk starts, not the offset of the flipped
    // byte.
    EXPECT_NE(readAll(file("crc.mcap")).error.find("chunk at byte " + std::to_string(secondChunk)),
              std::string::npos);
}

// Builds a file by hand around one chunk, for what our writer never makes.
std::string handMadeFileWithChunk(const std::string& compression) {
    // These copy the value's bytes in host order, which matches the little-endian layout of the
    // file on little-endian machines.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
    const std::string magic("\x89MCAP0\r\n", 8);
    // Opcode 0x01 with a length of 8, followed by two empty strings (two zero u32 lengths).
    const std::string header = std::string(1, '\x01') + u64(8) + u32(0) + u32(0);
    const std::string records = "1234";
    // The chunk's fields in order: start time, end time, uncompressed size, CRC, the compression
    // name with its length, and the records with their u64 length.
    const std::string content = u64(1) + u64(2) + u64(99) + u32(0) + u32(compression.size()) +
                                compression + u64(records.size()) + records;
    return magic + header + std::string(1, '\x06') + u64(content.size()) + content;
}

TEST_F(Mcap, WhatIsNotAReadableMcapFileIsRefusedWithTheReason) {
    writeFile(file("empty.mcap"), "");
    writeFile(file("image.mcap"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    writeFile(file("text.mcap"), "topic,time\n1,2\n");
    writeFile(file("v1.mcap"), std::string("\x89MCAP1\r\n", 8) + std::string(40, '\0'));
    writeFile(file("zstd.mcap"), handMadeFileWithChunk("zstd"));
    fs::create_directory(file("folder.mcap"));
    // A named pipe at the path; the reader is expected to refuse it by its kind.
    ASSERT_EQ(mkfifo(file("fifo.mcap").c_str(), 0600), 0);

    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {file("missing.mcap"), "No such file"},
        {file("empty.mcap"), "empty"},
        {file("image.mcap"), "not an MCAP file"},
        {file("text.mcap"), "not an MCAP file"},
        {file("v1.mcap"), "version"},
        {file("zstd.mcap"), "compressed with \"zstd\""},
        {file("folder.mcap"), "is a directory"},
        {file("fifo.mcap"), "FIFO"},
        {"/dev/zero", "is a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = readAll(c.path).error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // rfind(path, 0) returns 0 only if the error message starts with the path.
        EXPECT_EQ(error.rfind(c.path, 0), 0u) << error;
    }
}

TEST_F(Mcap, WriterThatCannotCreateItsFileSaysWhy) {
    fs::create_directory(file("folder"));
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {"/dev/full", "No space left on device (disk full)"},
        {file("no/such/folder.mcap"), "No such file or directory"},
        {file("folder"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The Writer is built with default options and dropped at once; errorOf gives back the
        // message of whatever it throws.
        const std::string error = errorOf([&] { Writer w(c.path, {}); });
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A disk that fills while recording (a file size limit stands in for it:
// writes past it fail with EFBIG): the write fails with the reason, later
// calls refuse cleanly, and what reached the file reads back up to the cut.
TEST_F(Mcap, WriteErrorMidwayKeepsWhatWasWritten) {
    // A 64 KiB soft limit on file size is set in place of a full disk. SIGXFSZ is ignored first,
    // because otherwise a write past the limit raises it instead of failing with EFBIG. The old
    // limit and handler are restored after the writer's scope.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    const std::string path = file("limited.mcap");
    std::string error;
    std::size_t written = 0;
    {
        Writer::Options options;
        // Small chunks reach the file often, so the limit is met partway through the messages.
        options.chunkBytes = 4096;
        Writer w(path, options);
        const std::uint16_t ch = w.addChannel(0, "/x", "cdr");
        const std::string payload(200, 'p');
        error = errorOf([&] {
            // written counts the writes that returned, and stops at the one that threw.
            for (; written < 10000; ++written) w.write(ch, written, written, payload.data(), 200);
        });
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_NE(errorOf([&] { w.write(ch, 1, 1, payload.data(), 200); }).find(path),
                  std::string::npos);
        EXPECT_NE(errorOf([&] { w.flush(); }), "");
        EXPECT_NE(errorOf([&] { w.addMetadata({"late", {}}); }), "");
        // After a failed write, write, flush and addMetadata must throw, but close() must not.
        EXPECT_EQ(errorOf([&] { w.close(); }), "");
    }
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_LT(written, 10000u);

    const ReadBack r = readAll(path);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.truncated);
    EXPECT_GT(r.messages.size(), 0u);
    EXPECT_LE(r.messages.size(), written);
    // The sequence numbers that come back are 0, 1, 2 and so on with no gap: none of the messages
    // that reached the file is missing.
    for (std::size_t i = 0; i < r.messages.size(); ++i) EXPECT_EQ(r.messages[i].sequence, i);
}

// ---- The independent check: a ROS 2 message encoded by hand as CDR.

// Little-endian CDR with its encapsulation header; alignment counts from the
// end of that header.
class Cdr {
  public:
    // Starts with the four encapsulation header bytes 00 01 00 00.
    Cdr() : bytes_{0x00, 0x01, 0x00, 0x00} {}
    template <typename T>
    Cdr& put(T v) {
        while ((bytes_.size() - 4) % sizeof(T) != 0) bytes_.push_back(0);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
        return *this;
    }
    Cdr& string(const std::string& s) {
        // The length counts the terminating NUL, so "" is written as a length of 1 and a single 0
        // byte.
        put(static_cast<std::uint32_t>(s.size() + 1));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A ros2msg definition: the message's own fields, then each type it uses, each after a line of '='
// and a "MSG:" line that names the type.
const char* const kReadingDefinition =
    "std_msgs/Header header\n"
    "float64 value\n"
    "int64 count\n"
    "float32[3] axes\n"
    "string label\n"
    "================================================================================\n"
    "MSG: std_msgs/Header\n"
    "builtin_interfaces/Time stamp\n"
    "string frame_id\n"
    "================================================================================\n"
    "MSG: builtin_interfaces/Time\n"
    "int32 sec\n"
    "uint32 nanosec\n";

TEST_F(Mcap, NpmReaderAndDecoderReadOurFileWithItsValues) {
    const std::string path = file("ros.mcap");
    struct Reading {
        std::int32_t sec;
        std::uint32_t nanosec;
        double value;
        std::int64_t count;
        float axes[3];
        const char* label;
    };
    // ±9007199254740993 is 2^53 + 1, which a double cannot hold. -0.0f, 3.4e38f and 1e-45f test
    // the sign of zero, a value near the float maximum and the smallest subnormal float.
    const Reading readings[] = {
        {1'700'000'000, 0, 0.1, -9'007'199'254'740'993, {1.5f, -0.0f, 3.4e38f}, "first"},
        {1'700'000'000, 999'999'999, 1.0 / 3.0, 0, {1e-45f, 2.0f, -7.25f}, ""},
        {1'700'000'001, 5, -1e-300, 9'007'199'254'740'993, {0.1f, 0.2f, 0.3f}, "third"},
    };
    {
        Writer::Options options;
        options.library = "mcap_test";
        // With 100 bytes per chunk, the three messages are spread over at least two chunks; this
        // is checked below.
        options.chunkBytes = 100;  // a chunk per message or two
        Writer w(path, options);
        const std::uint16_t schema =
            w.addSchema("test_msgs/msg/Reading", "ros2msg", kReadingDefinition);
        const std::uint16_t ch = w.addChannel(schema, "/T1/reading", "cdr");
        w.addMetadata({"quorvane.tracker", {{"id", "T1"}, {"rate", "100"}}});
        for (const Reading& r : readings) {
            Cdr cdr;
            // Offsets past the header: sec 0..3, nanosec 4..7, length 3 at 8..11, "T1\0" at
            // 12..14, one pad byte, value 16..23, count 24..31, axes 32..43, label length from 44.
            cdr.put(r.sec).put(r.nanosec).string("T1").put(r.value).put(r.count);
            for (float a : r.axes) cdr.put(a);
            cdr.string(r.label);
            // The log time in nanoseconds. For example, the second reading gives 1700000000 × 10^9
            // + 999999999.
            const std::uint64_t t = std::uint64_t(r.sec) * 1'000'000'000u + r.nanosec;
            w.write(ch, t, t, cdr.bytes().data(), cdr.bytes().size());
        }
        w.close();
    }

    QUORVANE_CHECK_MCAP(check, path);
    ASSERT_EQ(check.messages.size(), std::size(readings));
    EXPECT_GE(check.chunks, 2u);
    ASSERT_EQ(check.metadata.size(), 1u);
    EXPECT_EQ(check.metadata[0].name, "quorvane.tracker");
    EXPECT_EQ(check.metadata[0].entries.at("id"), "T1");
    for (std::size_t i = 0; i < std::size(readings); ++i) {
        SCOPED_TRACE(i);
        const Reading& r = readings[i];
        const auto& m = check.messages[i];
        EXPECT_EQ(m.topic, "/T1/reading");
        EXPECT_EQ(m.sequence, i);
        EXPECT_EQ(m.logTime, std::uint64_t(r.sec) * 1'000'000'000u + r.nanosec);
        EXPECT_EQ(m.fields.at("header.stamp.sec"), std::to_string(r.sec));
        EXPECT_EQ(m.fields.at("header.stamp.nanosec"), std::to_string(r.nanosec));
        EXPECT_EQ(m.fields.at("header.frame_id"), "T1");
        EXPECT_EQ(m.fields.at("count"), std::to_string(r.count));  // 64 bits exact
        EXPECT_EQ(m.fields.at("label"), r.label);
        // Floating-point values come back bit for bit.
        const double value = std::stod(m.fields.at("value"));
        // The bits are compared, so the printed text must parse back to exactly the double that
        // was written.
        EXPECT_EQ(std::memcmp(&value, &r.value, sizeof value), 0) << m.fields.at("value");
        for (int k = 0; k < 3; ++k) {
            const float axis =
                static_cast<float>(std::stod(m.fields.at("axes." + std::to_string(k))));
            EXPECT_EQ(axis, r.axes[k]) << "axes." << k;
            // -0.0f == 0.0f holds, so the sign is checked on its own.
            EXPECT_EQ(std::signbit(axis), std::signbit(r.axes[k])) << "axes." << k;
        }
    }
}

TEST_F(Mcap, NpmReaderRejectsDamagedOrCutFiles) {
    const Sample s = writeSample(file("good.mcap"));
    const std::string good = readFile(file("good.mcap"));
    std::string flipped = good;
    // XOR with 0x55 changes each byte it touches, so the chunk's CRC can no longer match.
    flipped[s.boundaries[0].first + 120] ^= 0x55;  // inside the second chunk
    std::string badIndex = good;
    badIndex[s.boundaries[0].first - 20] ^= 0x55;  // the first chunk's last message index
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a chunk with a bad CRC", flipped},
        {"a damaged message index", badIndex},
        {"a file cut short", good.substr(0, s.boundaries[2].first)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("bad.mcap");
        writeFile(path, c.bytes);
        const auto check = Quorvane::testing::checkMcap(path);
        if (check.skipped) GTEST_SKIP() << check.failure;
        EXPECT_NE(check.failure, "");
    }
    // And the good one passes.
    QUORVANE_CHECK_MCAP(check, file("good.mcap"));
    EXPECT_EQ(check.messages.size(), s.sent.size());
    // One chunk per flush(), so as many chunks as boundaries.
    EXPECT_EQ(check.chunks, s.boundaries.size());
}

}  // namespace
