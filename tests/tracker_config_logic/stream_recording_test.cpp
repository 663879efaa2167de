// The Record action's file without a window: what it writes reads back as
// written, with the tracker's description, and the status bar's text
// follows the counts; bad paths fail at once, naming the file.
#include "stream_recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TrackerConfig::describeTracker;
using TrackerConfig::StreamRecording;

// Every axis plus temperature at 200 Hz, so the description read back must carry frequency 200 and
// a full channel set.
GuiCommon::TrackerSettings everything() {
    GuiCommon::TrackerSettings s;
    s.magX = s.magY = s.magZ = s.accX = s.accY = s.accZ = s.gyrX = s.gyrY = s.gyrZ = true;
    s.temp = true;
    s.freq = 200;
    return s;
}

// Treats the calibration as consecutive floats and gives each a distinct value (-3, -2.75, ...),
// so the byte comparison after reading back catches a swapped or dropped field.
CalibrationData someCalibration() {
    CalibrationData c{};
    float* values = reinterpret_cast<float*>(&c);
    for (std::size_t i = 0; i < sizeof c / sizeof(float); ++i) values[i] = 0.25f * float(i) - 3;
    return c;
}

// timestamp, rawTicks and ticks all equal the argument, and acc depends on it, so each sample
// differs and read-back order is checkable; host and system time grow 1e-4 per tick.
FenlarkSampleEx sampleAt(std::uint64_t ticks) {
    FenlarkSampleEx s{};
    s.sample.timestamp = static_cast<std::uint32_t>(ticks);
    s.rawTicks = static_cast<std::uint32_t>(ticks);
    s.ticks = ticks;
    for (int i = 0; i < 3; ++i) {
        s.sample.acc[i] = 0.1f * float(ticks) + float(i);
        s.sample.gyr[i] = -0.01f * float(i);
        s.sample.mag[i] = 20.5f + float(i);
    }
    s.sample.temperature = 24.5f;
    s.sample.quat[0] = 1;
    s.hostTime = 100 + 1e-4 * double(ticks);
    s.systemTime = 1.7e9 + 1e-4 * double(ticks);
    return s;
}

// Each test gets its own directory under the system temp path, removed with everything in it
// afterwards.
class StreamRecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel test processes out of each other's files.
        dir = fs::temp_directory_path() / ("qv-record-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(StreamRecordingTest, WhatItWritesReadsBackWithTheTrackersDescription) {
    // The same checks run for both formats, chosen by the file extension.
    for (const char* name : {"stream.mcap", "stream.csv"}) {
        const std::string path = (dir / name).string();
        const CalibrationData calibration = someCalibration();
        const formats::TrackerMeta meta =
            describeTracker("QVREC1", "/dev/ttyACM0", everything(), calibration, 1);
        EXPECT_TRUE(meta.hostOrientation) << "nine axes as floats: the host filter runs";

        StreamRecording recording(path, meta);
        // One sample lost between the second and the third.
        const std::vector<FenlarkSampleEx> samples = {sampleAt(0), sampleAt(50), sampleAt(150),
                                                      sampleAt(200)};
        for (const FenlarkSampleEx& s : samples) recording.add(s);
        // After idle the status text reads "Recording"; after close it reads "Recorded" with the
        // same counts.
        recording.idle();
        EXPECT_EQ(recording.statusText(), std::string("Recording ") + name + ": 4 samples, 1 gap");
        recording.close();
        EXPECT_EQ(recording.statusText(), std::string("Recorded ") + name + ": 4 samples, 1 gap");
        recording.add(sampleAt(250));  // after the close: dropped, not a crash
        // The count stays at the four added before close.
        EXPECT_EQ(recording.counts().samples, 4u);

        // The reader is chosen from the path; next fills the tracker index and sample and returns
        // false at the end.
        const auto reader = formats::openRecording(path);
        std::vector<FenlarkSampleEx> read;
        std::size_t tracker;
        FenlarkSampleEx s;
        while (reader->next(tracker, s)) read.push_back(s);
        ASSERT_EQ(read.size(), samples.size()) << name;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // ticks and acc must match exactly, bit for bit for the floats, in both formats.
            EXPECT_EQ(read[i].ticks, samples[i].ticks) << name;
            EXPECT_EQ(0, std::memcmp(read[i].sample.acc, samples[i].sample.acc,
                                     sizeof samples[i].sample.acc))
                << name;
        }
        // at(0) throws if the file carries no tracker description.
        const formats::TrackerMeta& back = reader->trackers().at(0);
        EXPECT_EQ(back.id, "QVREC1");
        EXPECT_EQ(back.config.frequency, 200);
        EXPECT_EQ(back.config.channels, 0x3FF);
        EXPECT_EQ(back.filterProfile, 1);
        ASSERT_TRUE(back.hasCalibration);
        // The whole calibration block must come back byte-identical, which is why someCalibration
        // gives every field its own value.
        EXPECT_EQ(0, std::memcmp(&back.calibration, &calibration, sizeof calibration));
    }
}

// Only the case with float values, no device orientation and all nine axes leaves the orientation
// to the host.
TEST_F(StreamRecordingTest, DescriptionTellsWhoFillsTheOrientation) {
    struct Case {
        const char* what;
        bool raw, nav, gyrZ;
        bool hostOrientation;
    };
    const Case cases[] = {
        {"nine axes as floats", false, false, true, true},
        {"RAW counts", true, false, true, false},
        {"the device's orientation", false, true, true, false},
        {"an axis missing", false, false, false, false},
    };
    for (const Case& c : cases) {
        GuiCommon::TrackerSettings s = everything();
        s.raw = c.raw;
        s.nav = c.nav;
        s.gyrZ = c.gyrZ;
        // An empty port and an all-default calibration are enough, since only hostOrientation is
        // checked.
        EXPECT_EQ(describeTracker("A", "", s, {}, 0).hostOrientation, c.hostOrientation) << c.what;
    }
}

// A missing folder raises WriteError and an unknown extension raises FormatError, both from the
// constructor, and each message contains the path.
TEST_F(StreamRecordingTest, APathThatCannotBeWrittenFailsAtOnceNamingIt) {
    const formats::TrackerMeta meta = describeTracker("A", "", everything(), {}, 0);
    const std::string noFolder = (dir / "missing" / "x.mcap").string();
    const std::string noFormat = (dir / "x.bag").string();
    try {
        StreamRecording recording(noFolder, meta);
        // Reached only if the constructor returned instead of throwing.
        FAIL() << "created " << noFolder;
    } catch (const formats::WriteError& e) {
        EXPECT_NE(std::string(e.what()).find(noFolder), std::string::npos) << e.what();
    }
    try {
        StreamRecording recording(noFormat, meta);
        FAIL() << "created " << noFormat;
    } catch (const formats::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(noFormat), std::string::npos) << e.what();
    }
}

}  // namespace
