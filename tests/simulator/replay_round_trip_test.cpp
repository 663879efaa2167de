// Round trip through a recording: ten seconds of a simulated tracker are
// recorded through the library, the file is played by tracker_sim --replay,
// found by the library like any tracker and recorded again. The second file
// holds the same samples: the same device timestamps, the same float bits in
// float mode and the same counts in RAW mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quorvane.h"
#include "recording.h"
#include "replay_process.h"
#include "temp_dir.h"
#include "tracker_sim.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTenSeconds = 100000;  // device ticks

// Records the tracker at port (null: the first one the library finds)
// through the library into path until `enough` says so or the stream has
// been silent for three seconds. config null: the tracker's own.
std::size_t record(
    const char* port, const SensorConfig* config, const std::string& path,
    const std::function<bool(const FenlarkSampleEx& first, const FenlarkSampleEx& last,
                             std::size_t count)>& enough) {
    VirtualFenlark* tracker = fenlarkCreate(8192);
    if (fenlarkOpen(tracker, config, port) != 0) {
        fenlarkDestroy(tracker);
        ADD_FAILURE() << "cannot open " << (port ? port : "the first tracker found");
        return 0;
    }
    formats::TrackerMeta meta;
    char id[8] = {};
    fenlarkGetID(tracker, id);
    meta.id = id;
    meta.firmware = "1.4";
    meta.hasConfig = true;
    fenlarkGetConfig(tracker, &meta.config);
    meta.hasCalibration = true;
    fenlarkGetCalib(tracker, &meta.calibration);
    meta.hostOrientation = !meta.config.raw && !(meta.config.channels & 0x400);
    auto writer = formats::createRecording(path, formats::Format::Auto, 1);
    const std::size_t index = writer->addTracker(meta);

    fenlarkStart(tracker);
    std::size_t count = 0;
    FenlarkSampleEx first{}, last{};
    std::optional<std::uint32_t> lastTimestamp;
    auto heardAt = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && Clock::now() - heardAt < std::chrono::seconds(3) &&
           !(count > 0 && enough(first, last, count))) {
        if (!fenlarkWaitForData(tracker, 200)) continue;
        for (;;) {
            FenlarkSampleEx s;
            fenlarkGetDataEx(tracker, &s);
            if (lastTimestamp && s.sample.timestamp == *lastTimestamp) break;
            lastTimestamp = s.sample.timestamp;
            if (count++ == 0) first = s;
            last = s;
            writer->write(index, s);
            heardAt = Clock::now();
            if (enough(first, last, count)) break;
        }
    }
    fenlarkDestroy(tracker);
    writer->close();
    return count;
}

std::vector<FenlarkSampleEx> samplesOf(const std::string& path, formats::TrackerMeta& meta) {
    auto reader = formats::openRecording(path);
    std::vector<FenlarkSampleEx> samples;
    std::size_t index;
    FenlarkSampleEx s;
    while (reader->next(index, s)) samples.push_back(s);
    meta = reader->trackers().at(0);
    return samples;
}

// The bits of the values a configuration sends: channel bit i is the float
// at offset 4 + 4 i of the record, the orientation's w, x, y follow.
std::vector<std::uint32_t> sentBits(const SensorSample& s, unsigned channels) {
    std::vector<std::uint32_t> bits;
    auto add = [&](const float& f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        bits.push_back(b);
    };
    const float* values = s.mag;  // mag, acc, gyr, temperature in channel order
    for (unsigned bit = 0; bit < 10; ++bit)
        if (channels & (1u << bit)) add(values[bit]);
    if (channels & 0x400)
        for (int i = 0; i < 3; ++i) add(s.quat[i]);
    return bits;
}

struct Trip {
    const char* name;
    const char* extension;
    bool raw;
    unsigned channels;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Trip& trip, std::ostream* out) {
    *out << trip.name;
}

class ReplayRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(ReplayRoundTrip, TheSecondRecordingHoldsTheSameSamples) {
    const Trip& trip = GetParam();
    TempDir dir;
    const std::string link = dir.file("replayed_tracker");
    // Set before the library runs a thread: discovery reads it.
    ::setenv("QUORVANE_EXTRA_PORTS", link.c_str(), 1);

    const std::string firstFile = dir.file(std::string("first") + trip.extension);
    {
        sim::Options o;
        o.identity.id = "QV00042";
        sim::TrackerSim tracker(o);
        SensorConfig config{};
        config.channels = static_cast<std::int32_t>(trip.channels);
        config.frequency = 100;
        config.magDivider = 3;
        config.raw = trip.raw;
        const std::size_t recorded =
            record(tracker.devicePath().c_str(), &config, firstFile,
                   [](const FenlarkSampleEx& first, const FenlarkSampleEx& last, std::size_t) {
                       return last.ticks - first.ticks >= kTenSeconds;
                   });
        ASSERT_GE(recorded, 900u) << "ten seconds at 100 Hz";
    }
    formats::TrackerMeta firstMeta;
    const auto original = samplesOf(firstFile, firstMeta);

    SimProcess replay({"--replay", firstFile, "--link", link});
    ASSERT_FALSE(replay.devicePath().empty()) << replay.stop().err;
    const std::string secondFile = dir.file(std::string("second") + trip.extension);
    record(nullptr, nullptr, secondFile,
           [&](const FenlarkSampleEx&, const FenlarkSampleEx&, std::size_t count) {
               return count >= original.size();
           });
    const SimExit ended = replay.stop();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;

    formats::TrackerMeta secondMeta;
    const auto replayed = samplesOf(secondFile, secondMeta);
    EXPECT_EQ(secondMeta.id, "QV00042");
    EXPECT_EQ(secondMeta.config.channels, firstMeta.config.channels);
    EXPECT_EQ(secondMeta.config.raw, firstMeta.config.raw);
    EXPECT_EQ(
        std::memcmp(&secondMeta.calibration, &firstMeta.calibration, sizeof firstMeta.calibration),
        0);
    ASSERT_EQ(replayed.size(), original.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const bool same = replayed[i].rawTicks == original[i].rawTicks &&
                          sentBits(replayed[i].sample, trip.channels) ==
                              sentBits(original[i].sample, trip.channels);
        if (!same && differing++ < 5)
            ADD_FAILURE() << "sample " << i << " (device clock " << original[i].rawTicks
                          << ") came back as device clock " << replayed[i].rawTicks
                          << " or with other values";
    }
    EXPECT_EQ(differing, 0u);
}

const Trip kTrips[] = {
    {"McapFloatWithTheDevicesOrientation", ".mcap", false, 0x7FF},
    {"McapRaw", ".mcap", true, 0x3FF},
    {"CsvFloat", ".csv", false, 0x3FF},
    {"CsvRawWithTheDevicesOrientation", ".csv", true, 0x7FF},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReplayRoundTrip, ::testing::ValuesIn(kTrips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
