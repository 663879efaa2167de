// The serving thread playing a recording: it waits for the host's '0', sends
// every sample with its own timestamp on the source's schedule, pauses and
// resumes with the host, stops streaming at the end and logs the recorded
// orientation as the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recorded_packet.h"
#include "stream_host.h"
#include "temp_dir.h"

namespace {

using namespace simtest;

// Steps given by the test, each sample carrying its index as acc x and an
// orientation of its own.
class ScriptedSource : public sim::ReplaySource {
  public:
    // Takes the steps in order; each Step pairs a device timestamp with the pause in ticks before
    // it, the first having none.
    explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Hands out steps in order and returns nullopt once every step is out, which ends the replay;
    // current_ stays on the last step handed out, so appendPacket and orientation always describe
    // that one.
    std::optional<Step> advance() override {
        if (next_ >= steps_.size()) return std::nullopt;
        current_ = next_++;
        return steps_[current_];
    }
    void appendPacket(const sim::StreamConfig& config, const CalibrationData& record,
                      std::vector<std::uint8_t>& out) const override {
        // All other readings stay zero, so a decoded packet can be matched to its step by acc x
        // alone.
        SensorSample s{};
        s.acc[0] = static_cast<float>(current_);
        // The packet carries the step's own timestamp, not one taken from the simulator's clock.
        sim::appendRecordedPacket(config, steps_[current_].timestamp, s, {0x3FF, false, false},
                                  record, out);
    }
    std::optional<sim::Quat> orientation() const override { return orientationOf(current_); }

    // A rotation about z by 0.02·i radians, given through its half angle: step 100 gives w = cos 1
    // ≈ 0.540 and z = sin 1 ≈ 0.841. The test rebuilds these values to check the truth file.
    static sim::Quat orientationOf(std::size_t i) {
        const double half = 0.01 * static_cast<double>(i);
        return {std::cos(half), 0, 0, std::sin(half)};
    }

  private:
    const std::vector<Step> steps_;
    // Index of the step that advance hands out next; current_ is the one it handed out last.
    std::size_t next_ = 0;
    std::size_t current_ = 0;
};

// Decodes the ten 0x3FF channels that appendPacket writes.
const Layout kLayout{0x3FF, false};

std::vector<std::uint32_t> timestampsOf(const std::vector<Packet>& packets) {
    std::vector<std::uint32_t> t;
    for (const Packet& p : packets) t.push_back(p.timestamp);
    return t;
}

// Builds a memory that streams at power-up, so the tests show the replay still waits for the
// host's '0' before its first sample.
sim::Options replaying(std::shared_ptr<sim::ReplaySource> source) {
    sim::Options o;
    sim::ParameterMemory memory = sim::ParameterMemory::factory();  // streams at power-up
    const sim::ConfigBytes config = streamConfig(0x3FF, false, 100);
    memory.modify(sim::MemoryOp::Write, 0, sim::kConfigAddress, config.data(), config.size());
    memory.bank(0)[sim::kConfigAddress + 2] |= 0x02;
    o.memory = memory;
    o.replay = std::move(source);
    return o;
}

// Timestamps step by 100, 300, 100, 100 and 100 ticks, while the pauses add up to 100, 400, 500.4,
// 600 and 700 ticks after the first sample.
TEST(ReplayServing, PlaysEverySampleOnItsScheduleFromTheHostsStartToTheEnd) {
    // A gap and pauses that are not whole ticks (a speed other than 1).
    const std::vector<sim::ReplaySource::Step> steps = {{1000, 0},     {1100, 100},  {1400, 300},
                                                        {1500, 100.4}, {1600, 99.6}, {1700, 100}};
    TempDir dir;
    sim::Options o = replaying(std::make_shared<ScriptedSource>(steps));
    o.truthFile = dir.file("truth.csv");
    sim::TrackerSim tracker(o);
    EXPECT_FALSE(tracker.streaming()) << "the auto-start memory must wait for the host's '0'";

    HostTerminal host(tracker.devicePath());
    ASSERT_TRUE(host.raw());
    ASSERT_TRUE(host.send({'0'}));
    const auto packets = receivePackets(host, kLayout, steps.size());
    ASSERT_EQ(packets.size(), steps.size());
    // Streaming stops by itself once advance runs out.
    ASSERT_TRUE(eventually([&] { return !tracker.streaming(); }));
    EXPECT_EQ(tracker.packetsSent(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(packets[i].timestamp, steps[i].timestamp);
        // Channel order is mag then acc, so values[3] is acc x, which holds the step index.
        EXPECT_EQ(packets[i].values[3], static_cast<double>(i)) << "sample " << i;
    }

    // Taken on the schedule: the device clock, so load does not change it.
    double pauses = 0;
    const auto first = tracker.sampledAt(steps[0].timestamp);
    ASSERT_TRUE(first);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        pauses += steps[i].pauseTicks;
        const auto at = tracker.sampledAt(steps[i].timestamp);
        ASSERT_TRUE(at) << "sample " << i;
        // The device clock counts 1e4 ticks per second: sample 3 should come 50.04 ms after the
        // first, that is 500.4 ticks.
        const double ticks = std::chrono::duration<double>(*at - *first).count() * 1e4;
        EXPECT_NEAR(ticks, pauses, 0.51) << "sample " << i;
    }

    // The truth file holds the recorded orientation of each packet.
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(dir.file("truth.csv"));
        // One header line plus one row for each packet.
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n') ==
               static_cast<long>(steps.size() + 1);
    }));
    std::ifstream in(dir.file("truth.csv"));
    std::string line;
    std::getline(in, line);
    for (std::size_t i = 0; i < steps.size() && std::getline(in, line); ++i) {
        std::stringstream row(line);
        std::uint32_t timestamp;
        double w, x, y, z;
        char comma;
        // Each comma read consumes one separator of a row "timestamp,w,x,y,z".
        row >> timestamp >> comma >> w >> comma >> x >> comma >> y >> comma >> z;
        const sim::Quat q = ScriptedSource::orientationOf(i);
        EXPECT_EQ(timestamp, steps[i].timestamp);
        EXPECT_NEAR(w, q.w, 1e-8);
        EXPECT_NEAR(z, q.z, 1e-8);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }

    // A new '0' after the end sends nothing more.
    ASSERT_TRUE(host.send({'0'}));
    // Counting the second '0' proves the command was handled before packetsSent is checked.
    ASSERT_TRUE(eventually([&] { return tracker.commandCount('0') == 2 && !tracker.streaming(); }));
    EXPECT_EQ(tracker.packetsSent(), steps.size());
}

TEST(ReplayServing, SpacePausesTheRecordingAndZeroResumesWhereItStopped) {
    std::vector<sim::ReplaySource::Step> steps;
    // Forty samples 100 ticks apart from 5000; only the first has no pause.
    for (std::uint32_t i = 0; i < 40; ++i) steps.push_back({5000 + 100 * i, i == 0 ? 0.0 : 100.0});
    sim::TrackerSim tracker(replaying(std::make_shared<ScriptedSource>(steps)));
    HostTerminal host(tracker.devicePath());
    ASSERT_TRUE(host.raw());

    ASSERT_TRUE(host.send({'0'}));
    auto packets = receivePackets(host, kLayout, 3);
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_TRUE(host.send({' '}));
    // Once the line is idle, packetsSent no longer changes until the host resumes.
    ASSERT_TRUE(eventually([&] { return !tracker.streaming() && tracker.lineIdle(); }));
    const std::size_t sentBeforePause = tracker.packetsSent();
    ASSERT_LT(sentBeforePause, steps.size()) << "the test needs a pause before the end";
    // Packets sent before the pause may still sit unread on the line beyond the three already
    // taken.
    const auto rest = receivePackets(host, kLayout, sentBeforePause - 3);
    packets.insert(packets.end(), rest.begin(), rest.end());

    ASSERT_TRUE(host.send({'0'}));
    const auto resumed = receivePackets(host, kLayout, steps.size() - sentBeforePause);
    packets.insert(packets.end(), resumed.begin(), resumed.end());
    ASSERT_TRUE(eventually([&] { return !tracker.streaming(); }));

    std::vector<std::uint32_t> expected;
    for (const auto& s : steps) expected.push_back(s.timestamp);
    // One list in step order proves no sample was skipped or repeated across the pause.
    EXPECT_EQ(timestampsOf(packets), expected);
}

}  // namespace
