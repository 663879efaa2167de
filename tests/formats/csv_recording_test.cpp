// CSV recordings: the columns, exact round trips, the sidecar, a cut file,
// write errors, and orientation_replay reading what was written.
#include "csv_recording.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording_samples.h"
#include "tracker_meta.h"

namespace {

using namespace formats;
using namespace formats::testing;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<FenlarkSampleEx> writeCsv(const std::string& path, const TrackerMeta& meta, int count) {
    std::vector<FenlarkSampleEx> written;
    csv::Writer writer(path, meta);
    for (int n = 0; n < count; ++n) {
        written.push_back(sampleOf(static_cast<std::uint64_t>(n), meta));
        writer.write(written.back());
    }
    writer.close();
    return written;
}

TEST(CsvRecording, HeaderHasReplayColumnsFirst) {
    TempDir dir;
    const std::string path = dir.file("a.csv");
    const TrackerMeta meta = trackerMeta("QV00001", kWithQuaternion, false);
    FenlarkSampleEx s = sampleOf(0, meta);
    // The ticks are chosen so that t_s needs four decimal places: 123456789 / 10000 = 12345.6789,
    // which must appear in full and not rounded.
    s.ticks = 123456789;
    csv::Writer writer(path, meta);
    writer.write(s);
    writer.close();
    const std::string text = readText(path);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z,temperature,quat_w,"
              "quat_x,quat_y,quat_z,device_ticks,ticks,reconnects,host_time,system_time");
    // The device time, exactly: ticks / 10000.
    EXPECT_EQ(text.substr(text.find('\n') + 1, 11), "12345.6789,");
}

// Float streams with and without an orientation, RAW, a stream with some
// channels left out: every value reads back as it was written.
TEST(CsvRecording, RoundTripsAreExact) {
    // One stream description per case; the label goes into every failure message so a failing row
    // names its case.
    struct Case {
        const char* what;
        TrackerMeta meta;
    };
    // A bitwise OR of two channel flags, so this stream carries acc_x and gyr_z and nothing else.
    TrackerMeta partial = trackerMeta("QV3", FENLARK_CHANNEL_ACC_X | FENLARK_CHANNEL_GYR_Z, false);
    const Case cases[] = {
        {"device orientation", trackerMeta("QV1", kWithQuaternion, false)},
        {"host orientation", trackerMeta("QV2", kAllSensors, false, true)},
        {"no orientation", trackerMeta("QV4", kAllSensors, false)},
        {"some channels", partial},
        {"RAW with orientation", trackerMeta("QV5", kWithQuaternion, true)},
    };
    // Each case gets its own TempDir, so no file or sidecar is left over from an earlier case.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("r.csv");
        const std::vector<FenlarkSampleEx> written = writeCsv(path, c.meta, 120);
        csv::Reader reader(path);
        expectSameMeta(reader.meta(), c.meta);
        FenlarkSampleEx s;
        std::size_t n = 0;
        while (reader.next(s)) {
            // ASSERT, not EXPECT, so that an extra row from the reader stops the loop before
            // written[n] is indexed past its end.
            ASSERT_LT(n, written.size()) << c.what;
            expectSameSample(written[n], s, c.meta,
                             std::string(c.what) + " row " + std::to_string(n));
            ++n;
        }
        EXPECT_EQ(n, written.size()) << c.what;
        // A file closed by the writer must never read as cut.
        EXPECT_FALSE(reader.truncated()) << c.what;
    }
}

// Channels a stream does not carry are "nan" in the sensor columns (the
// replay skips them), empty elsewhere, and read back as 0.
TEST(CsvRecording, ChannelsLeftOutAreMarked) {
    TempDir dir;
    const std::string path = dir.file("p.csv");
    const TrackerMeta meta = trackerMeta("QV1", FENLARK_CHANNEL_ACC_X, false);
    FenlarkSampleEx s = sampleOf(1, meta);
    // gyr[0] is set even though its channel is not carried; the check below shows that the writer
    // drops it and that it reads back as 0.
    s.sample.gyr[0] = 5.0f;  // not carried: not written
    csv::Writer writer(path, meta);
    writer.write(s);
    writer.close();
    const std::string text = readText(path);
    // Everything after the header, which is the one data row.
    const std::string row = text.substr(text.find('\n') + 1);
    // With only acc_x carried, the other eight sensor columns (acc_y, acc_z, gyr_x..z, mag_x..z)
    // are "nan". Then come five empty fields for temperature and quat_w..quat_z, hence the six
    // commas.
    EXPECT_NE(row.find(",nan,nan,nan,nan,nan,nan,nan,nan,,,,,,"), std::string::npos) << row;
    csv::Reader reader(path);
    FenlarkSampleEx back;
    ASSERT_TRUE(reader.next(back));
    EXPECT_EQ(back.sample.acc[0], s.sample.acc[0]);
    EXPECT_EQ(back.sample.gyr[0], 0.0f);
    EXPECT_EQ(back.sample.acc[1], 0.0f);
}

// A recording without its sidecar (or a CSV of another program with
// orientation_replay's columns) reads too; the time comes from t_s then.
TEST(CsvRecording, ReadsReplayInputWithoutSidecar) {
    TempDir dir;
    const std::string path = dir.file("walk_01.csv");
    // The content starts with a UTF-8 byte order mark, has a blank line between its rows and has
    // only the ten replay columns. The reader must skip the mark and the blank line and must do
    // without the other columns.
    std::ofstream(path) << "\xEF\xBB\xBFt_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n"
                        << "0.01,0,0,9.81,0.1,0,0,20,0,-40\n\n"
                        << "429496.7296,1,2,3,4,5,6,7,8,9\n";
    csv::Reader reader(path);
    // With no sidecar, the id comes from the file name without its extension.
    EXPECT_EQ(reader.meta().id, "walk_01");
    EXPECT_FALSE(reader.meta().hasConfig);
    FenlarkSampleEx s;
    ASSERT_TRUE(reader.next(s));
    // The time is t_s scaled to ticks: 0.01 s × 10000 = 100.
    EXPECT_EQ(s.ticks, 100u);
    EXPECT_EQ(s.sample.acc[2], 9.81f);
    EXPECT_EQ(s.sample.mag[2], -40.0f);
    ASSERT_TRUE(reader.next(s));
    // 429496.7296 × 10000 = 4294967296, which is 2^32. The full tick count keeps it, but the
    // sample's 32-bit timestamp holds only the low 32 bits, which are 0.
    EXPECT_EQ(s.ticks, 4294967296u);
    EXPECT_EQ(s.sample.timestamp, 0u);  // the 32-bit clock wrapped
    EXPECT_FALSE(reader.next(s));
    EXPECT_FALSE(reader.truncated());
}

// A file cut anywhere in its last row (a crash) gives every row before it.
TEST(CsvRecording, CutFileGivesTheRowsBeforeTheCut) {
    TempDir dir;
    const std::string path = dir.file("cut.csv");
    const TrackerMeta meta = trackerMeta("QV1", kWithQuaternion, false);
    const std::vector<FenlarkSampleEx> written = writeCsv(path, meta, 10);
    const std::string text = readText(path);
    // The text ends with '\n', so searching back from size - 2 finds the newline that ends the
    // second-to-last row; one past it is where the last row starts.
    const std::size_t lastRow = text.rfind('\n', text.size() - 2) + 1;
    // Cuts start one byte into the last row, step by 7 bytes and stop before its final newline.
    // Each one is expected to keep every row except the last.
    for (std::size_t size = lastRow + 1; size < text.size(); size += 7) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        csv::Reader reader(path);
        FenlarkSampleEx s;
        std::size_t n = 0;
        while (reader.next(s))
            expectSameSample(written[n++], s, meta, "cut " + std::to_string(size));
        // Every row before the last must come back, and the reader must report the cut.
        EXPECT_EQ(n, written.size() - 1) << size;
        EXPECT_TRUE(reader.truncated()) << size;
    }
}

TEST(CsvRecording, SidecarHoldsTheDescription) {
    // ';' and '=' in the id show that a value may hold the characters used elsewhere in the entry
    // syntax.
    TrackerMeta meta = trackerMeta("Q;V=1", kWithQuaternion, true, true);
    meta.port = "/dev/serial/by-id/usb-x\nnext";  // a line break becomes a blank
    // A tiny negative value and the largest float (3.4028235e38) must survive the trip through
    // text bit for bit.
    meta.calibration.Mb[1] = -1e-30f;
    meta.calibration.GK[8] = 3.4028235e38f;
    const std::string where = "x.csv.meta";
    // The full path: description to entries, entries to text, text parsed back (with where as the
    // name used in messages), and entries to description.
    const TrackerMeta back =
        trackerFromEntries(entriesFromText(entriesText(trackerEntries(meta)), where), where);
    // The expected value is changed to what the writer stores, a blank in place of the line break,
    // before the comparison.
    meta.port = "/dev/serial/by-id/usb-x next";
    expectSameMeta(back, meta);

    struct Bad {
        const char* text;
        const char* message;
    };
    // Each text must be refused with a FormatError whose message contains the given fragment.
    // Example: "just a line" is the second line, so its message carries "x.csv.meta:2".
    const Bad bad[] = {
        {"port=/dev/x\n", "entry 'id': missing"},
        {"id=ABCDEFGH\n", "entry 'id'"},
        {"id=A\nconfig.raw=1\n", "entry 'config.channels': missing"},
        {"id=A\nconfig.channels=0x7ff\nconfig.frequency=5000\n", "entry 'config.frequency'"},
        {"id=A\ncalibration.AR=1 2 3\n", "entry 'calibration.AR': '1 2 3' is not 9 numbers"},
        {"id=A\nfilter_profile=x\n", "entry 'filter_profile'"},
        {"id=A\njust a line\n", "x.csv.meta:2: not a key=value line"},
    };
    for (const Bad& b : bad) {
        try {
            trackerFromEntries(entriesFromText(b.text, where), where);
            // This is reached only if parsing accepted the bad text.
            ADD_FAILURE() << b.text << " was taken";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
                << b.text << ": " << e.what();
        }
    }
}

// A full disk is reported with the file's name; what reached the kernel
// before stays.
TEST(CsvRecording, WriteErrorsNameTheFile) {
    TempDir dir;
    const std::string full = dir.file("full.csv");
    // Every write to /dev/full fails with "No space left on device". Through this link, the Writer
    // constructor itself is expected to throw, with the link's path in the message.
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    try {
        csv::Writer writer(full, trackerMeta("QV1", kAllSensors, false));
        ADD_FAILURE() << "writing to /dev/full succeeded";
    } catch (const WriteError& e) {
        EXPECT_NE(std::string(e.what()).find(full + ": cannot write: No space left on device"),
                  std::string::npos)
            << e.what();
    }
    // The parent folder does not exist, so the file cannot be created; the error must still name
    // the path given.
    const std::string missing = dir.file("no/such/folder.csv");
    try {
        csv::Writer writer(missing, trackerMeta("QV1", kAllSensors, false));
        ADD_FAILURE() << "created " << missing;
    } catch (const WriteError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

// What flush() handed over reads back while the writer is still open.
TEST(CsvRecording, FlushedRowsAreReadableAtOnce) {
    TempDir dir;
    const std::string path = dir.file("live.csv");
    const TrackerMeta meta = trackerMeta("QV1", kAllSensors, false);
    csv::Writer writer(path, meta);
    for (int n = 0; n < 3; ++n) writer.write(sampleOf(static_cast<std::uint64_t>(n), meta));
    writer.flush();
    // The reader opens the file while the writer still has it open and before close(), so only
    // what flush() handed over can be seen.
    csv::Reader reader(path);
    FenlarkSampleEx s;
    int rows = 0;
    while (reader.next(s)) ++rows;
    EXPECT_EQ(rows, 3);
}

#ifdef ORIENTATION_REPLAY
// orientation_replay reads a recording as it is written, channels left out
// included, and gives one orientation per row.
TEST(CsvRecording, OrientationReplayReadsIt) {
    TempDir dir;
    const std::string path = dir.file("replayed.csv");
    const std::string out = dir.file("out.csv");
    // The second stream carries only acc_x and gyr_x, so its rows have "nan" and empty columns
    // that the replay tool has to take.
    for (std::int32_t channels : {kWithQuaternion, FENLARK_CHANNEL_ACC_X | FENLARK_CHANNEL_GYR_X}) {
        writeCsv(path, trackerMeta("QV1", channels, false), 50);
        // The shell runs the command with its standard output sent to out.
        const std::string command = std::string(ORIENTATION_REPLAY) + " " + path + " > " + out;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        const std::string text = readText(out);
        // One header line plus one line for each of the 50 rows gives 51.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51) << channels;
        EXPECT_EQ(text.substr(0, text.find('\n')), "t_s,qw,qx,qy,qz");
    }
}
#endif

}  // namespace
