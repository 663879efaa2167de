// Recordings played as a tracker: the choice of tracker, the pace over the
// speed, the loop, the device memory made of the recorded description, files
// cut short, and files that can't be played, refused by tracker_sim with the
// file's name and what is wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcap.h"
#include "recording.h"
#include "recording_replay.h"
#include "replay_process.h"
#include "temp_dir.h"

namespace {

using namespace simtest;

// Builds the metadata of a tracker at 200 Hz with channels 0x3FF and divider 5. Its calibration
// record is filled as 54 floats, from −3.0 up to 10.25 in steps of 0.25, so a copy of it can be
// checked byte for byte.
formats::TrackerMeta trackerMeta(const std::string& id, bool raw = false) {
    formats::TrackerMeta meta;
    meta.id = id;
    meta.firmware = "2.7";
    meta.hasConfig = true;
    meta.config.channels = 0x3FF;
    meta.config.frequency = 200;
    meta.config.magDivider = 5;
    meta.config.raw = raw;
    meta.hasCalibration = true;
    float* values = reinterpret_cast<float*>(&meta.calibration);
    for (int i = 0; i < 54; ++i) values[i] = 0.25f * static_cast<float>(i) - 3.0f;
    return meta;
}

// A sample of the device clock rawTicks, ticks counted on, values from n.
FenlarkSampleEx sampleAt(std::uint32_t rawTicks, std::uint64_t ticks, int n) {
    // rawTicks is the device clock and ticks the counted clock. The timestamp is the low 32 bits
    // of ticks, and every value follows n, so each sample differs from its neighbours.
    FenlarkSampleEx s{};
    s.rawTicks = rawTicks;
    s.ticks = ticks;
    s.sample.timestamp = static_cast<std::uint32_t>(ticks);
    for (int i = 0; i < 3; ++i) {
        s.sample.mag[i] = static_cast<float>(n + i);
        s.sample.acc[i] = 0.5f * static_cast<float>(n - i);
        s.sample.gyr[i] = 0.01f * static_cast<float>(n * i);
    }
    s.sample.temperature = 20.0f + 0.01f * static_cast<float>(n);
    // Both host times step 5 ms per n, matching 200 Hz.
    s.hostTime = 100.0 + 0.005 * n;
    s.systemTime = 1.8e9 + 0.005 * n;
    return s;
}

// One tracker's description and its samples, as writeRecording takes them.
struct Written {
    formats::TrackerMeta meta;
    std::vector<FenlarkSampleEx> samples;
};

// Writes the trackers' samples interleaved, one of each in turn.
void writeRecording(const std::string& path, const std::vector<Written>& trackers) {
    // The tests hand this both .mcap and .csv paths.
    auto writer = formats::createRecording(path, formats::Format::Auto, trackers.size());
    std::vector<std::size_t> index;
    for (const Written& t : trackers) index.push_back(writer->addTracker(t.meta));
    // Round k writes each tracker's k-th sample. Trackers with fewer samples are skipped, so
    // rounds continue until the longest tracker runs out.
    for (std::size_t k = 0;; ++k) {
        bool any = false;
        for (std::size_t t = 0; t < trackers.size(); ++t) {
            if (k >= trackers[t].samples.size()) continue;
            writer->write(index[t], trackers[t].samples[k]);
            any = true;
        }
        if (!any) break;
    }
    writer->close();
}

// count samples at 200 Hz (50 ticks) from rawTicks `from`, counted on from
// `ticks`.
std::vector<FenlarkSampleEx> steadySamples(std::size_t count, std::uint32_t from,
                                           std::uint64_t ticks = 0) {
    // Consecutive samples are 50 ticks apart on both clocks; 50 ticks per 200 Hz period means
    // 10000 ticks a second.
    std::vector<FenlarkSampleEx> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(sampleAt(from + static_cast<std::uint32_t>(50 * i), ticks + 50 * i,
                                   static_cast<int>(i)));
    return samples;
}

// The bound matters because a looping replay never returns an empty step.
std::vector<sim::ReplaySource::Step> playAll(sim::RecordingReplay& replay, std::size_t most) {
    std::vector<sim::ReplaySource::Step> steps;
    while (steps.size() < most)
        if (auto step = replay.advance())
            steps.push_back(*step);
        else
            break;
    return steps;
}

TEST(ReplayRecording, PlaysTheChosenTrackerAtItsPaceOverTheSpeedAndLoopsOnForward) {
    TempDir dir;
    const std::string file = dir.file("two.mcap");
    // B's clock wraps, and it missed two samples (a gap of three periods).
    std::vector<FenlarkSampleEx> b = {
        sampleAt(0xFFFFFF9Cu, 1000, 0), sampleAt(0xFFFFFFCEu, 1050, 1),
        sampleAt(0x0000001Eu, 1200, 2), sampleAt(0x00000050u, 1250, 3)};
    // Tracker A is written first with different samples, so picking B has to skip A's interleaved
    // samples.
    writeRecording(file,
                   {{trackerMeta("QV0000A"), steadySamples(6, 7000)}, {trackerMeta("QV0000B"), b}});

    sim::RecordingReplay replay({file, "QV0000B", 2.0, true});
    EXPECT_EQ(replay.tracker().id, "QV0000B");
    EXPECT_EQ(replay.samples(), 4u);
    // The counted ticks span 1000 to 1250, which is 250 ticks, or 0.025 s at 10000 ticks a second.
    EXPECT_DOUBLE_EQ(replay.seconds(), 0.025);
    EXPECT_FALSE(replay.truncated());

    // Ten steps from four samples take two and a half rounds.
    const auto steps = playAll(replay, 10);
    ASSERT_EQ(steps.size(), 10u) << "a loop goes on";
    // Round 2 starts one period (50 ticks) after the last sample and goes on forward.
    const std::uint32_t expected[10] = {0xFFFFFF9Cu, 0xFFFFFFCEu, 0x1E,   0x50,   0x82,
                                        0xB4,        0x0104,      0x0136, 0x0168, 0x019A};
    // Pauses are the counted tick gaps divided by the speed of 2: 50 gives 25 and the 150-tick gap
    // gives 75. The first step goes out at once, and each new round begins one period (25) later.
    const double pauses[10] = {0, 25, 75, 25, 25, 25, 75, 25, 25, 25};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Round 2 repeats the recorded gaps from 0x50 + 50 = 0x82, so the 80-tick raw gap
        // reappears as 0xB4 to 0x104.
        EXPECT_EQ(steps[i].timestamp, expected[i]) << "step " << i;
        EXPECT_DOUBLE_EQ(steps[i].pauseTicks, pauses[i]) << "step " << i;
    }

    // Without the loop the recording ends, and stays ended.
    sim::RecordingReplay once({file, "QV0000A", 1.0, false});
    // Without the loop, A's six samples are played and then advance stays empty.
    EXPECT_EQ(playAll(once, 100).size(), 6u);
    EXPECT_FALSE(once.advance());
}

// A pause is the raw clock difference, taken modulo 2^32, with two exceptions: a step back or a
// repeated value counts as one period, and anything longer is capped at 600000 ticks.
TEST(ReplayRecording, PausesComeFromTheDeviceClockWithoutCountedTicks) {
    const double period = 50;
    const struct {
        std::uint32_t from, to;
        double pause;
    } cases[] = {
        {100, 150, 50},           // one period
        {0xFFFFFFF0u, 0x20, 48},  // across the wrap
        {5000, 20, period},       // a step back: a power cycle
        {5000, 5000, period},     // the same clock twice
        {0, 700000, 600000},      // longer than a minute: one minute
    };
    for (const auto& c : cases) {
        // The zeroed samples carry no counted ticks, so only rawTicks is available.
        FenlarkSampleEx a{}, b{};
        a.rawTicks = c.from;
        b.rawTicks = c.to;
        EXPECT_DOUBLE_EQ(sim::recordedPauseTicks(a, b, period), c.pause)
            << c.from << " -> " << c.to;
    }
}

TEST(ReplayRecording, TheDevicesMemoryHoldsTheRecordedConfigurationAndCalibration) {
    TempDir dir;
    const std::string file = dir.file("raw.csv");
    const formats::TrackerMeta meta = trackerMeta("QV00777", true);
    writeRecording(file, {{meta, steadySamples(3, 0)}});
    // With only one tracker in the file, an empty tracker name picks it.
    const sim::ParameterMemory memory = sim::RecordingReplay({file, "", 1, false}).memory();
    const sim::ConfigBytes config = memory.configBytes();
    // Bytes 0 and 1 hold the channel mask, little-endian.
    EXPECT_EQ(config[0] | config[1] << 8, 0x3FF);
    EXPECT_EQ(config[2] & 0x08, 0x08) << "RAW";
    EXPECT_EQ(memory.frequency(), 200u);
    // Byte 5 holds the magnetometer divider.
    EXPECT_EQ(config[5], 5);
    // Bank 0 holds the recorded calibration at kCalibrationAddress, byte for byte.
    EXPECT_EQ(std::memcmp(memory.bank(0).data() + sim::kCalibrationAddress, &meta.calibration,
                          sizeof meta.calibration),
              0);
    // Bank 1 stays as it was at the factory.
    EXPECT_EQ(memory.bank(1), sim::ParameterMemory::factory().bank(1));
}

// The truth of a replay is the host filter's recorded orientation; the
// device's own (w, x, y without z's sign) and none give no truth.
TEST(ReplayRecording, OnlyTheHostFiltersOrientationIsTakenForTheTruth) {
    TempDir dir;
    auto samples = steadySamples(3, 0);
    for (auto& s : samples) {
        // Here w is negative, and the truth keeps it negative, without the sign change the packets
        // make.
        s.sample.quat[0] = -0.5f;
        s.sample.quat[1] = 0.5f;
        s.sample.quat[2] = -0.5f;
        s.sample.quat[3] = 0.5f;
    }
    // "device" also records the 0x400 orientation channel, while "none" has neither that channel
    // nor the host filter's orientation.
    formats::TrackerMeta host = trackerMeta("QV00001"), device = host, none = host;
    host.hostOrientation = true;
    device.config.channels = 0x7FF;
    const struct {
        const char* name;
        formats::TrackerMeta meta;
        bool truth;
    } cases[] = {
        {"host.mcap", host, true}, {"device.mcap", device, false}, {"none.csv", none, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRecording(dir.file(c.name), {{c.meta, samples}});
        sim::RecordingReplay replay({dir.file(c.name), "", 1, false});
        EXPECT_EQ(replay.hasFullOrientation(), c.truth);
        // The orientation belongs to the current sample, so one step has to be played first.
        ASSERT_TRUE(replay.advance());
        const auto q = replay.orientation();
        ASSERT_EQ(q.has_value(), c.truth);
        if (q) {
            // Exact equality: the recorded floats pass through with no normalisation or sign
            // change.
            EXPECT_EQ(q->w, -0.5);
            EXPECT_EQ(q->x, 0.5);
            EXPECT_EQ(q->y, -0.5);
            EXPECT_EQ(q->z, 0.5);
        }
    }
}

// A recording cut short (a recorder killed) plays every complete sample
// before the cut, and tracker_sim says it was cut.
TEST(ReplayRecording, AFileCutShortPlaysEveryCompleteSampleBeforeTheCut) {
    TempDir dir;
    for (const char* name : {"whole.mcap", "whole.csv"}) {
        SCOPED_TRACE(name);
        const std::string whole = dir.file(name);
        // 8000 samples make the file large enough for a cut to fall well inside it.
        const auto samples = steadySamples(8000, 1234);  // several MCAP chunks
        writeRecording(whole, {{trackerMeta("QV00001"), samples}});
        std::string bytes = readFile(whole);
        const std::string cut = dir.file(std::string("cut_") + name);
        // Only the first three fifths of the bytes are kept, so the cut lands in the middle of the
        // samples.
        writeFile(cut, bytes.substr(0, bytes.size() * 3 / 5));
        // The CSV's description lives in a separate .meta file, which is copied whole so that only
        // the samples are cut.
        if (std::string(name).find(".csv") != std::string::npos)
            writeFile(cut + ".meta", readFile(whole + ".meta"));

        sim::RecordingReplay replay({cut, "", 1, false});
        EXPECT_TRUE(replay.truncated());
        EXPECT_GT(replay.samples(), 1000u);
        EXPECT_LT(replay.samples(), samples.size());
        const auto steps = playAll(replay, samples.size());
        // Every step is a complete sample, in order, carrying its recorded raw ticks.
        ASSERT_EQ(steps.size(), replay.samples());
        for (std::size_t i = 0; i < steps.size(); ++i)
            ASSERT_EQ(steps[i].timestamp, samples[i].rawTicks) << "sample " << i;

        // A cut file still brings a device up, and it exits with 0 on SIGTERM after warning on
        // stderr.
        SimProcess sim({"--replay", cut});
        EXPECT_FALSE(sim.devicePath().empty());
        const SimExit ended = sim.stop();
        EXPECT_EQ(ended.exitCode, 0);
        EXPECT_NE(ended.err.find("was cut short"), std::string::npos) << ended.err;
    }
}

TEST(ReplayRecording, FilesThatCantBePlayedAreRefusedWithTheFileAndWhatIsWrong) {
    TempDir dir;
    const std::string good = dir.file("good.mcap");
    writeRecording(good, {{trackerMeta("QV00001"), steadySamples(50, 0)}});
    const std::string two = dir.file("two.mcap");
    writeRecording(two, {{trackerMeta("QV0000A"), steadySamples(5, 0)},
                         {trackerMeta("QV0000B"), steadySamples(5, 0)}});
    const std::string goodBytes = readFile(good);

    writeFile(dir.file("empty.mcap"), "");
    writeFile(dir.file("picture.mcap"),
              std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, '\0'));
    // Thirty bytes leave the file cut inside its start, before any sample.
    writeFile(dir.file("header_only.mcap"), goodBytes.substr(0, 30));
    // A byte of the first chunk's messages changed: its CRC no longer matches.
    std::string damaged = goodBytes;
    const std::size_t inChunk = damaged.find("QV00001", damaged.size() / 2);
    ASSERT_NE(inChunk, std::string::npos);
    // XOR with 0x20 changes the letter's case, so the bytes still look plausible while the chunk's
    // CRC fails.
    damaged[inChunk] ^= 0x20;
    writeFile(dir.file("bad_crc.mcap"), damaged);
    {
        // A well-formed MCAP whose only channel carries Point messages, so it holds no tracker
        // samples.
        formats::mcap::Writer other(dir.file("points.mcap"), {});
        const auto schema = other.addSchema("geometry_msgs/msg/Point", "ros2msg",
                                            "float64 x\nfloat64 y\nfloat64 z\n");
        const auto channel = other.addChannel(schema, "/point", "cdr");
        const std::uint8_t point[28] = {0, 1};
        for (std::uint64_t t = 1; t <= 10; ++t) other.write(channel, t, t, point, sizeof point);
        other.close();
    }
    // A CSV whose columns are not a tracker's.
    writeFile(dir.file("columns.csv"), "time,x,y\n0.01,1,2\n");
    ::mkdir(dir.file("folder.mcap").c_str(), 0700);
    ::mkfifo(dir.file("pipe.mcap").c_str(), 0600);
    writeFile(dir.file("notes.txt"), "t_s\n");

    const struct {
        std::vector<std::string> args;
        std::string file;
        std::vector<std::string> says;
    } cases[] = {
        {{}, dir.file("empty.mcap"), {"empty"}},
        {{}, dir.file("picture.mcap"), {"not an MCAP file"}},
        {{}, dir.file("header_only.mcap"), {"cut short"}},
        {{}, dir.file("bad_crc.mcap"), {"CRC"}},
        {{}, dir.file("points.mcap"), {"no tracker samples"}},
        {{}, dir.file("columns.csv"), {"no column"}},
        {{}, dir.file("folder.mcap"), {"directory"}},
        {{}, dir.file("pipe.mcap"), {"FIFO"}},
        {{}, "/dev/zero", {"not a regular file"}},
        {{}, dir.file("missing.mcap"), {"No such file"}},
        {{}, dir.file("notes.txt"), {"not a tracker recording"}},
        {{}, two, {"2 trackers", "'QV0000A'", "'QV0000B'", "--tracker"}},
        {{"--tracker", "QV0000C"}, two, {"'QV0000C'", "'QV0000A', 'QV0000B'"}},
        {{"--truth", dir.file("truth.csv")}, good, {"--truth", "no orientation"}},
    };
    // Each file must be refused: exit code 1, nothing on stdout, and exactly one stderr line
    // starting "tracker_sim: " that names the file and contains every expected phrase.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"--replay", c.file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess sim(args);
        const SimExit ended = sim.wait();
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_TRUE(ended.out.empty()) << "no device came up: " << ended.out;
        EXPECT_EQ(ended.err.rfind("tracker_sim: ", 0), 0u) << ended.err;
        // The name after the last '/' is looked for, whatever form of the path the message uses.
        const std::string shortName = c.file.substr(c.file.rfind('/') + 1);
        EXPECT_NE(ended.err.find(shortName), std::string::npos) << ended.err;
        for (const std::string& word : c.says)
            EXPECT_NE(ended.err.find(word), std::string::npos) << ended.err;
        EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    }
}

}  // namespace
