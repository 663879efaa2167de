// Recordings through createRecording and openRecording: MCAP with several
// trackers, CSV per tracker, a cut MCAP, the independent check of the MCAP
// files by the npm packages, and files that are not recordings.
#include "recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mcap_check.h"
#include "mcap_recording.h"
#include "recording_samples.h"
#include "ros_messages.h"
#include "tracker_meta.h"

namespace {

using namespace formats;
using namespace formats::testing;

// Trackers of one recording: float with the device's orientation, float
// with the host filter's, some channels only, RAW with the quaternion.
std::vector<TrackerMeta> mixedTrackers() {
    // Ids differ in form on purpose: "7x" starts with a digit, and the last tracker is RAW with a
    // quaternion.
    return {trackerMeta("QV00001", kWithQuaternion, false),
            trackerMeta("QV00002", kAllSensors, false, true),
            trackerMeta("7x", FENLARK_CHANNEL_ACC_Z | FENLARK_CHANNEL_MAG_X, false),
            trackerMeta("QV00004", kWithQuaternion, true)};
}

// Writes count samples per tracker, interleaved; returns them per tracker.
std::vector<std::vector<FenlarkSampleEx>> record(RecordingWriter& writer,
                                                 const std::vector<TrackerMeta>& trackers,
                                                 int count, int flushEvery = 0) {
    // One vector per tracker, each in write order, which is how expectRecording indexes them.
    std::vector<std::vector<FenlarkSampleEx>> written(trackers.size());
    // Trackers must come back as indexes 0, 1, ... in the order they were added.
    for (std::size_t t = 0; t < trackers.size(); ++t) EXPECT_EQ(writer.addTracker(trackers[t]), t);
    for (int n = 0; n < count; ++n) {
        for (std::size_t t = 0; t < trackers.size(); ++t) {
            written[t].push_back(sampleOf(static_cast<std::uint64_t>(n), trackers[t]));
            writer.write(t, written[t].back());
        }
        // With flushEvery 0 the && never reaches the modulo, so nothing is flushed until close.
        if (flushEvery && (n + 1) % flushEvery == 0) writer.flush();
    }
    return written;
}

// Reads everything back and compares it with what was written.
void expectRecording(RecordingReader& reader, const std::vector<TrackerMeta>& trackers,
                     const std::vector<std::vector<FenlarkSampleEx>>& written,
                     const std::string& what) {
    // Per tracker, how many samples have come back so far: the index of the next written sample to
    // compare.
    std::vector<std::size_t> read(trackers.size());
    std::size_t tracker;
    FenlarkSampleEx s;
    while (reader.next(tracker, s)) {
        ASSERT_LT(tracker, trackers.size()) << what;
        // Stops at once if a tracker yields more samples than were written, rather than indexing
        // past the end.
        ASSERT_LT(read[tracker], written[tracker].size()) << what;
        expectSameSample(
            written[tracker][read[tracker]], s, trackers[tracker],
            what + " tracker " + trackers[tracker].id + " sample " + std::to_string(read[tracker]));
        ++read[tracker];
    }
    // The descriptions are checked only after every sample has been read.
    ASSERT_EQ(reader.trackers().size(), trackers.size()) << what;
    for (std::size_t t = 0; t < trackers.size(); ++t) {
        expectSameMeta(reader.trackers()[t], trackers[t]);
        EXPECT_EQ(read[t], written[t].size()) << what << " tracker " << t;
    }
    // A complete file must not report a cut.
    EXPECT_FALSE(reader.truncated()) << what;
}

TEST(Recording, McapRoundTripOfSeveralTrackers) {
    TempDir dir;
    const std::string path = dir.file("session.mcap");
    std::vector<TrackerMeta> trackers = mixedTrackers();
    // Two simulators left at their default id: still two trackers.
    trackers.push_back(trackerMeta("QV00001", kAllSensors, false));
    auto writer = createRecording(path, Format::Auto, trackers.size());
    // 200 samples with a flush every 64: three hand-overs, and the last 8 samples go out only at
    // close.
    const auto written = record(*writer, trackers, 200, 64);
    writer->close();
    writer->close();  // idempotent
    EXPECT_EQ(writer->files(), std::vector<std::string>{path});

    auto reader = openRecording(path);
    // The descriptions come before the first chunk: known at once.
    EXPECT_EQ(reader->trackers().size(), trackers.size());
    expectRecording(*reader, trackers, written, "mcap");
}

TEST(Recording, CsvFilePerTracker) {
    TempDir dir;
    const std::vector<TrackerMeta> trackers = {trackerMeta("QV00001", kWithQuaternion, false),
                                               trackerMeta("a/b", kWithQuaternion, true)};
    // The extension is upper case, yet Auto picks CSV. Each tracker gets its own file, named from
    // the stem, an underscore and the id, with '/' turned into '_'.
    auto writer = createRecording(dir.file("session.CSV"), Format::Auto, 2);
    const auto written = record(*writer, trackers, 30);
    writer->close();
    const std::vector<std::string> files = {dir.file("session_QV00001.csv"),
                                            dir.file("session_a_b.csv")};
    EXPECT_EQ(writer->files(), files);
    for (std::size_t t = 0; t < files.size(); ++t) {
        auto reader = openRecording(files[t]);
        // Each CSV file reads back as a one-tracker recording.
        expectRecording(*reader, {trackers[t]}, {written[t]}, files[t]);
    }

    // One tracker: the file is the path given.
    const std::string single = dir.file("one.csv");
    // files() is already known after addTracker, before any close.
    auto one = createRecording(single, Format::Csv, 1);
    one->addTracker(trackers[0]);
    EXPECT_EQ(one->files(), std::vector<std::string>{single});
}

// Every message decodes with the MCAP reader and ROS 2 decoder from npm,
// through the schema text in the file, to the values written.
TEST(Recording, McapReadsWithTheNpmPackages) {
    TempDir dir;
    const std::string path = dir.file("checked.mcap");
    const std::vector<TrackerMeta> trackers = mixedTrackers();
    auto writer = createRecording(path, Format::Mcap, trackers.size());
    const int count = 40;
    const auto written = record(*writer, trackers, count, 16);
    writer->close();

    // check is declared by the macro and holds the file's metadata records and decoded messages
    // that the assertions below read.
    QUORVANE_CHECK_MCAP(check, path);
    std::map<std::string, const TrackerMeta*> byPrefix;
    // Maps each topic prefix back to its tracker; "7x" gets "/tracker_7x", so a prefix starts with
    // a letter even when the id does not.
    for (const TrackerMeta& meta : trackers) byPrefix["/" + topicPrefix(meta.id)] = &meta;
    EXPECT_EQ(byPrefix.count("/tracker_7x"), 1u);  // a ROS name starts with a letter

    // One metadata record per tracker, in the order the trackers were added.
    ASSERT_EQ(check.metadata.size(), trackers.size());
    for (std::size_t t = 0; t < trackers.size(); ++t) {
        EXPECT_EQ(check.metadata[t].name, "quorvane.tracker");
        EXPECT_EQ(check.metadata[t].entries, trackerEntries(trackers[t]));
    }

    // Per topic, the messages in order: check each against its sample.
    std::map<std::string, std::size_t> seen;
    std::size_t expectedMessages = 0;
    for (const TrackerMeta& meta : trackers) {
        const bool raw = isRaw(meta);
        const std::int32_t c = meta.config.channels;
        // RAW trackers give two messages per sample. Float ones give one, plus one for the IMU
        // message if any acc or gyr bit (0x1F8) is set or there is an orientation, one for mag
        // (bits 0-2) and one for temperature (bit 9). For example, kAllSensors gives 4.
        expectedMessages += count * (raw ? 2
                                         : 1 + ((c & 0x1F8) || hasOrientation(meta) ? 1 : 0) +
                                               (c & 7 ? 1 : 0) + (c & 0x200 ? 1 : 0));
    }
    EXPECT_EQ(check.messages.size(), expectedMessages);
    // A missing field becomes NaN, which never compares equal, so an absent key fails the check.
    auto number = [](const std::map<std::string, std::string>& f, const std::string& key) {
        const auto it = f.find(key);
        return it == f.end() ? std::nan("missing") : std::stod(it->second);
    };
    for (const auto& m : check.messages) {
        // The topic up to its second '/', e.g. "/tracker_7x/imu/mag" gives "/tracker_7x".
        const std::string prefix = m.topic.substr(0, m.topic.find('/', 1));
        ASSERT_EQ(byPrefix.count(prefix), 1u) << m.topic;
        const TrackerMeta& meta = *byPrefix[prefix];
        // The tracker's index, from its address within trackers.
        const std::size_t t = static_cast<std::size_t>(&meta - trackers.data());
        // Counted per topic, so n is both the sample's index and the sequence the message must
        // carry; each topic has to get one message per sample, from sample 0.
        const std::size_t n = seen[m.topic]++;
        ASSERT_LT(n, written[t].size()) << m.topic;
        const FenlarkSampleEx& s = written[t][n];
        const std::string kind = m.topic.substr(prefix.size());
        const auto& f = m.fields;
        const std::string where = m.topic + " #" + std::to_string(n);

        // Log time and header stamp both come from systemTime, not from hostTime or the device
        // ticks.
        const ros::Stamp stamp = ros::stampOf(s.systemTime);
        EXPECT_EQ(m.logTime, ros::nanosecondsOf(stamp)) << where;
        EXPECT_EQ(m.sequence, n) << where;
        EXPECT_EQ(number(f, "header.stamp.sec"), stamp.sec) << where;
        EXPECT_EQ(number(f, "header.stamp.nanosec"), stamp.nanosec) << where;
        EXPECT_EQ(f.at("header.frame_id"), meta.id) << where;
        // Compares the x, y and z fields of one vector field with the sample scaled by the given
        // factor.
        auto expectVector = [&](const std::string& name, const float* v, double scale) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(number(f, name + "." + std::string(1, "xyz"[i])),
                          static_cast<double>(v[i]) * scale)
                    << where << " " << name << " " << i;
        };
        if (kind == "/imu/data" || kind == "/imu/data_raw") {
            const bool orientation = kind == "/imu/data";
            EXPECT_EQ(orientation, hasOrientation(meta)) << where;
            // A first covariance entry of -1 marks a quantity as absent in a ROS Imu message, 0 as
            // present.
            EXPECT_EQ(number(f, "orientation_covariance.0"), orientation ? 0.0 : -1.0) << where;
            if (orientation) {
                // w is kept and x, y and z are negated: the message holds the conjugate of the
                // stored quaternion.
                EXPECT_EQ(number(f, "orientation.w"), s.sample.quat[0]) << where;
                EXPECT_EQ(number(f, "orientation.x"), -s.sample.quat[1]) << where;
                EXPECT_EQ(number(f, "orientation.y"), -s.sample.quat[2]) << where;
                EXPECT_EQ(number(f, "orientation.z"), -s.sample.quat[3]) << where;
            }
            // 0x1C0 are bits 6-8, the gyr channels; without them the angular velocity is marked
            // absent and its values are not checked.
            const bool gyr = meta.config.channels & 0x1C0;
            EXPECT_EQ(number(f, "angular_velocity_covariance.0"), gyr ? 0.0 : -1.0) << where;
            if (gyr) expectVector("angular_velocity", s.sample.gyr, 1.0);
            expectVector("linear_acceleration", s.sample.acc, 1.0);
        } else if (kind == "/imu/mag") {
            // The magnetic field is written times 1e-6.
            expectVector("magnetic_field", s.sample.mag, 1e-6);
        } else if (kind == "/temperature") {
            EXPECT_EQ(number(f, "temperature"), s.sample.temperature) << where;
        } else if (kind == "/raw") {
            // The raw message carries the channel mask and the counts unscaled, and only three
            // quaternion components.
            EXPECT_EQ(number(f, "channels"), meta.config.channels) << where;
            for (int i = 0; i < 3; ++i) {
                const std::string k = std::to_string(i);
                EXPECT_EQ(number(f, "magnetic_field." + k), s.sample.mag[i]) << where;
                EXPECT_EQ(number(f, "linear_acceleration." + k), s.sample.acc[i]) << where;
                EXPECT_EQ(number(f, "angular_velocity." + k), s.sample.gyr[i]) << where;
                EXPECT_EQ(number(f, "orientation." + k), s.sample.quat[i]) << where;
            }
            EXPECT_EQ(number(f, "temperature"), s.sample.temperature) << where;
            EXPECT_EQ(number(f, "device_ticks"), s.rawTicks) << where;
        } else if (kind == "/device_time") {
            // Integer fields are compared as text, exactly, without going through stod.
            EXPECT_EQ(f.at("raw_ticks"), std::to_string(s.rawTicks)) << where;
            EXPECT_EQ(f.at("ticks"), std::to_string(s.ticks)) << where;
            EXPECT_EQ(f.at("reconnects"), std::to_string(s.reconnects)) << where;
            EXPECT_EQ(number(f, "host_time"), s.hostTime) << where;
        } else {
            ADD_FAILURE() << "unexpected topic " << m.topic;
        }
    }
}

// A recorder killed mid-file: every sample handed over before the cut comes
// back, and the reader says the file was cut.
TEST(Recording, CutMcapGivesTheSamplesBeforeTheCut) {
    TempDir dir;
    const std::string path = dir.file("killed.mcap");
    const std::vector<TrackerMeta> trackers = {trackerMeta("QV1", kWithQuaternion, false),
                                               trackerMeta("QV2", kWithQuaternion, true)};
    // A flush every 10 samples per tracker, so each hand-over ends at a known sample count.
    const int perFlush = 10;
    // The size is taken with stat right after each flush, i.e. what is on disk at that hand-over.
    std::vector<off_t> flushedAt;  // file size after each hand-over
    std::vector<std::vector<FenlarkSampleEx>> written(trackers.size());
    {
        auto writer = createRecording(path, Format::Mcap, trackers.size());
        for (const TrackerMeta& meta : trackers) writer->addTracker(meta);
        for (int n = 0; n < 60; ++n) {
            for (std::size_t t = 0; t < trackers.size(); ++t) {
                written[t].push_back(sampleOf(static_cast<std::uint64_t>(n), trackers[t]));
                writer->write(t, written[t].back());
            }
            if ((n + 1) % perFlush == 0) {
                writer->flush();
                struct stat st {};
                ::stat(path.c_str(), &st);
                flushedAt.push_back(st.st_size);
            }
        }
        writer->close();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = dir.file("cut.mcap");
    // The last hand-over has no next one to cut halfway to, so with 6 flushes k runs from 0 to 4.
    for (std::size_t k = 0; k + 1 < flushedAt.size(); ++k) {
        // Just after the k-th hand-over, and in the middle of the next chunk.
        for (off_t size : {flushedAt[k], (flushedAt[k] + flushedAt[k + 1]) / 2}) {
            std::ofstream(cut, std::ios::binary) << whole.substr(0, static_cast<std::size_t>(size));
            auto reader = openRecording(cut);
            std::vector<std::size_t> read(trackers.size());
            std::size_t t;
            FenlarkSampleEx s;
            while (reader->next(t, s)) {
                ASSERT_LT(read[t], written[t].size());
                expectSameSample(written[t][read[t]], s, trackers[t],
                                 "cut at " + std::to_string(size));
                ++read[t];
            }
            EXPECT_TRUE(reader->truncated()) << size;
            // The reader may take the complete messages of a cut chunk too.
            for (std::size_t i = 0; i < trackers.size(); ++i) {
                // A cut at hand-over k keeps exactly (k+1)*10 samples per tracker, and a cut
                // halfway to the next keeps from that many up to one fewer than (k+2)*10. For k =
                // 0 that is 10, or 10 to 19.
                EXPECT_GE(read[i], (k + 1) * perFlush) << "cut at " << size;
                if (size == flushedAt[k]) {
                    EXPECT_EQ(read[i], (k + 1) * perFlush) << size;
                }
                EXPECT_LT(read[i], (k + 2) * perFlush) << "cut at " << size;
            }
        }
    }
}

TEST(Recording, WriterRefusesWhatItCannotWrite) {
    TempDir dir;
    const std::string path = dir.file("raw.mcap");
    auto writer = createRecording(path, Format::Mcap, 1);
    const TrackerMeta meta = trackerMeta("QV1", kAllSensors, true);
    writer->addTracker(meta);
    FenlarkSampleEx s = sampleOf(0, meta);
    // A RAW stream holds integer counts, so 0.5 cannot be written as one.
    s.sample.gyr[1] = 0.5f;  // not a count: a float stream recorded as RAW
    try {
        writer->write(0, s);
        ADD_FAILURE() << "a float was written as a RAW count";
    } catch (const WriteError& e) {
        // The message names the file, the tracker id, the kind of sample and the field.
        EXPECT_NE(std::string(e.what()).find(path + ": tracker QV1: RAW sample: gyr_y"),
                  std::string::npos)
            << e.what();
    }
    // Index 1 was never returned by addTracker.
    EXPECT_THROW(writer->write(1, s), WriteError);

    struct Bad {
        std::string path;
        Format format;
        const char* message;
    };
    const Bad bad[] = {
        {dir.file("x.txt"), Format::Auto, "should end in .mcap or .csv"},
        {dir.file("none/x.mcap"), Format::Auto, "none/x.mcap"},
        {dir.file("none/x.csv"), Format::Auto, "none/x.csv"},
    };
    for (const Bad& b : bad) {
        try {
            // The failure may come from createRecording or from the first addTracker, so both sit
            // inside the try.
            auto w = createRecording(b.path, b.format, 1);
            w->addTracker(meta);
            ADD_FAILURE() << b.path << " was created";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

// Files that are not recordings: a clear error naming the file, no crash.
TEST(Recording, BadFilesAreRefused) {
    TempDir dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // The bytes of an image file, not text and not MCAP.
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, '\x01');

    // An MCAP with another program's messages only.
    const std::string foreign = dir.file("other.mcap");
    {
        // A valid MCAP written without the recorder: one CDR-encoded std_msgs String on /chatter,
        // so the file opens as MCAP but holds no tracker data.
        mcap::Writer w(foreign, mcap::Writer::Options{});
        const auto schema = w.addSchema("std_msgs/msg/String", "ros2msg", "string data\n");
        const auto channel = w.addChannel(schema, "/chatter", "cdr");
        const char message[] = {0, 1, 0, 0, 3, 0, 0, 0, 'h', 'i', 0};
        w.write(channel, 1, 1, message, sizeof message);
        w.close();
    }
    // A recording whose first chunk has a byte changed.
    const std::string damaged = dir.file("damaged.mcap");
    {
        const std::vector<TrackerMeta> trackers = {trackerMeta("QV1", kWithQuaternion, false)};
        auto writer = createRecording(damaged, Format::Mcap, 1);
        record(*writer, trackers, 20);
        writer->close();
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The frame id of a message in the chunk (after the channel records).
        const std::size_t inChunk = bytes.find(std::string("QV1\0", 4), bytes.size() / 2);
        ASSERT_NE(inChunk, std::string::npos);
        f.seekp(static_cast<std::streamoff>(inChunk));
        f.put('X');
    }
    const std::string fifo = dir.file("fifo.mcap");
    // A FIFO with an .mcap name, which must be refused rather than read from.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        const char* message;
    };
    // An empty message matches any text, so for those rows only the leading path is checked.
    const Case cases[] = {
        {write("empty.mcap", ""), "empty"},
        {write("empty.csv", ""), "empty"},
        {write("image.mcap", png), ""},
        {write("image.csv", png), "not a tracker recording"},
        {write("image", png), "not a tracker recording"},
        {write("columns.csv", "t_s,acc_x,acc_y\n1,2,3\n"), "no column 'acc_z'"},
        {write("twice.csv", "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z,acc_x\n"),
         "column 'acc_x' appears twice"},
        {write("cut_header.mcap", std::string("\x89MCAP0\r\n\x01", 9)), ""},
        {foreign, "no tracker samples in it"},
        {dir.path(), "directory"},
        {fifo, ""},
        {"/dev/zero", ""},
        {dir.file("missing.mcap"), ""},
        {dir.file("missing"), "No such file"},
    };
    for (const Case& c : cases) {
        try {
            auto reader = openRecording(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const FormatError& e) {
            const std::string message = e.what();
            // rfind(path, 0) is 0 only when the message begins with the path.
            EXPECT_EQ(message.rfind(c.path, 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }

    // Damage found while reading: the samples before it come first.
    struct ReadCase {
        std::string path;
        const char* message;
    };
    // These files open; the error must come from next(), after the samples before the damage.
    // ":3:" is the third line of the file, the header being the first, and "long.csv" has a single
    // line of over 3 million characters.
    const ReadCase reads[] = {
        {damaged, "CRC"},
        {write("number.csv",
               "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n"
               "0,1,2,3,4,5,6,7,8,9\n0.01,1,2,x3,4,5,6,7,8,9\n"),
         ":3: column 'acc_z': not a number: 'x3'"},
        {write("fields.csv",
               "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n"
               "0,1,2,3,4,5,6,7,8,9\n0.01,1,2,3\n"),
         ":3: 4 fields, but the header has 10"},
        {write("time.csv",
               "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n"
               "0,1,2,3,4,5,6,7,8,9\n-1,1,2,3,4,5,6,7,8,9\n"),
         ":3: column 't_s': the time must be finite and not negative"},
        {write("long.csv", "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n" +
                               std::string(3 << 20, '1')),
         ": a line longer than"},
    };
    for (const ReadCase& c : reads) {
        // Outside the try: opening these must not throw.
        auto reader = openRecording(c.path);
        std::size_t tracker;
        FenlarkSampleEx s;
        try {
            int samples = 0;
            while (reader->next(tracker, s)) ++samples;
            ADD_FAILURE() << c.path << ": " << samples << " samples read, no error";
        } catch (const FormatError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(c.path, 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

// An explicit format wins over the extension; Auto reads the extension whatever its case, and
// throws for one it does not know, such as ".bak".
TEST(Recording, FormatFromNameOrContent) {
    struct Case {
        const char* path;
        Format format;
        Format resolved;
    };
    const Case cases[] = {{"a.mcap", Format::Auto, Format::Mcap},
                          {"dir.x/A.MCAP", Format::Auto, Format::Mcap},
                          {"a.Csv", Format::Auto, Format::Csv},
                          {"a.log", Format::Csv, Format::Csv},
                          {"a.csv", Format::Mcap, Format::Mcap}};
    for (const Case& c : cases) EXPECT_EQ(resolveFormat(c.path, c.format), c.resolved) << c.path;
    EXPECT_THROW(resolveFormat("a.mcap.bak", Format::Auto), FormatError);

    // A recording renamed without its extension still opens, by its content.
    TempDir dir;
    const std::vector<TrackerMeta> trackers = {trackerMeta("QV1", kAllSensors, false)};
    for (const char* name : {"r.mcap", "r.csv"}) {
        auto writer = createRecording(dir.file(name), Format::Auto, 1);
        const auto written = record(*writer, trackers, 5);
        writer->close();
        const std::string renamed = dir.file(std::string(name) + ".bak");
        ASSERT_EQ(std::rename(dir.file(name).c_str(), renamed.c_str()), 0);
        // A CSV recording has a ".meta" file beside it, renamed along with it so the descriptions
        // are still found.
        if (std::string(name) == "r.csv")
            std::rename((dir.file(name) + ".meta").c_str(), (renamed + ".meta").c_str());
        // Only the content now tells the format, since ".bak" alone would throw.
        auto reader = openRecording(renamed);
        expectRecording(*reader, trackers, written, renamed);
    }
}

}  // namespace
