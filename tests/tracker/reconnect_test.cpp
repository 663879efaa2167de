// Reconnect: a started tracker that is unplugged and plugged in again (on
// another port, after a power cycle) streams on into the same ring, gets
// back what the handle had written, and its timestamps keep increasing;
// another tracker on a port is not taken; stop and close end a search.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tracker_fixture.h"

namespace {

using namespace Quorvane::testing;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kFrequency = 50;  // not the factory's 100: a power cycle loses it
const float kKa[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};

std::size_t entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// Reads every new sample until `enough` timestamps were seen after `from`
// or the patience ran out; each timestamp must be larger than the one
// before.
struct Reader {
    explicit Reader(VirtualFenlark* t) : tracker(t) {}
    bool readUntil(std::size_t enough) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (timestamps.size() < enough && Clock::now() < deadline) {
            if (!fenlarkWaitForData(tracker, 200)) continue;
            for (;;) {
                FenlarkSampleEx s;
                fenlarkGetDataEx(tracker, &s);
                if (s.sample.timestamp == last) break;
                if (s.sample.timestamp < last) backwards = true;
                last = s.sample.timestamp;
                timestamps.push_back(s.sample.timestamp);
                reconnects = s.reconnects;
            }
        }
        return timestamps.size() >= enough;
    }
    VirtualFenlark* tracker;
    std::vector<uint32_t> timestamps;
    uint32_t last = 0;
    uint32_t reconnects = 0;
    bool backwards = false;
};

// The ports the library lists, as links that a test points at a simulator
// and moves to another when it replugs it: the list is set once, before any
// acquisition thread runs, since changing the environment while a search
// reads it is a race.
class PortLinks {
  public:
    explicit PortLinks(int count) {
        char pattern[] = "/tmp/quorvane-links-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) paths.push_back(path(i));
        listPorts(paths);
    }
    ~PortLinks() {
        listPorts({});
        std::filesystem::remove_all(folder_);
    }
    std::string path(int i) const { return folder_ + "/port" + std::to_string(i); }
    // Points link i at `target`, replacing what it pointed at in one step.
    void point(int i, const std::string& target) {
        const std::string fresh = path(i) + ".new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, path(i));
    }

  private:
    std::string folder_;
};

bool waitForState(VirtualFenlark* tracker, int state) {
    return eventually([&] { return fenlarkGetStreamState(tracker) == state; });
}

// Opens `device` with reconnect on, reads a few samples, then pulls the plug
// and waits until the handle searches.
::testing::AssertionResult streamThenUnplug(VirtualFenlark* tracker, sim::TrackerSim& device,
                                            Reader& reader) {
    if (openTracker(tracker, nullptr, device.devicePath()) != 0)
        return ::testing::AssertionFailure() << "the tracker did not open";
    fenlarkSetReconnect(tracker, 1, 0);
    fenlarkStart(tracker);
    if (!reader.readUntil(5)) return ::testing::AssertionFailure() << "no samples";
    device.unplug();
    if (!waitForState(tracker, FENLARK_STREAM_RECONNECTING))
        return ::testing::AssertionFailure() << "no search after the unplug";
    return ::testing::AssertionSuccess();
}

TEST(Reconnect, APowerCycledTrackerOnAnotherPortStreamsOnWithWhatTheHandleWrote) {
    auto first = std::make_unique<sim::TrackerSim>(simOptions("RECON1"));
    PortLinks links(2);
    links.point(0, first->devicePath());
    Handle tracker(256);
    const SensorConfig config = sensorConfig(0x3FF, kFrequency);
    ASSERT_EQ(openTracker(tracker, &config, first->devicePath()), 0);
    fenlarkSetKa(tracker, kKa);
    fenlarkSetKaStatus(tracker, 1);
    fenlarkSetJitterStatus(tracker, 1);
    fenlarkSetReconnect(tracker, 1, 0);
    EXPECT_EQ(fenlarkGetReconnect(tracker), 1);
    fenlarkStart(tracker);
    Reader reader(tracker);
    ASSERT_TRUE(reader.readUntil(20));
    const std::size_t before = reader.timestamps.size();

    first->unplug();
    ASSERT_TRUE(waitForState(tracker, FENLARK_STREAM_RECONNECTING));
    // The same tracker after a power cycle, under another name: factory
    // settings, its clock from 0.
    sim::TrackerSim second(simOptions("RECON1"));
    links.point(1, second.devicePath());
    ASSERT_TRUE(reader.readUntil(before + 20));
    EXPECT_EQ(fenlarkGetStreamState(tracker), FENLARK_STREAM_RUNNING);
    EXPECT_FALSE(reader.backwards) << "a timestamp went backwards across the reconnect";
    EXPECT_EQ(reader.reconnects, 1u);

    // What the handle held and wrote went back to the new device.
    const sim::ConfigBytes bytes = second.configBytes();
    EXPECT_EQ(bytes[3] | bytes[4] << 8, kFrequency);
    const std::vector<uint8_t> features = second.bankCopy(1);
    float ka[9];
    std::memcpy(ka, features.data() + 1, sizeof ka);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(ka[i], kKa[i]) << "Ka[" << i << "]";
    EXPECT_EQ(features[0] & 0x11, 0x11) << "the Ka and jitter flags";

    fenlarkStop(tracker);
}

TEST(Reconnect, AnotherTrackerOnThePortIsNotTaken) {
    auto first = std::make_unique<sim::TrackerSim>(simOptions("RECON2"));
    PortLinks links(2);
    Handle tracker;
    Reader reader(tracker);
    ASSERT_TRUE(streamThenUnplug(tracker, *first, reader));

    sim::TrackerSim other(simOptions("OTHER"));
    links.point(0, other.devicePath());
    // It is asked once, then left alone while it stays.
    ASSERT_TRUE(eventually([&] { return other.commandCount('I') > 0; }));
    EXPECT_EQ(fenlarkGetStreamState(tracker), FENLARK_STREAM_RECONNECTING);
    EXPECT_FALSE(other.streaming());

    sim::TrackerSim back(simOptions("RECON2"));
    links.point(1, back.devicePath());
    ASSERT_TRUE(waitForState(tracker, FENLARK_STREAM_RUNNING));
    EXPECT_FALSE(other.streaming());
    fenlarkStop(tracker);
}

// A terminal that spews random bytes and never stops.
struct GarbagePty {
    GarbagePty() {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path = name;
        writer = std::thread([this] {
            std::uint32_t x = 12345;
            unsigned char chunk[64];
            while (!done) {
                for (unsigned char& b : chunk)
                    b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
                (void)!::write(master, chunk, sizeof chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~GarbagePty() {
        done = true;
        writer.join();
        ::close(slave);
        ::close(master);
    }
    int master = -1, slave = -1;
    std::string path;
    std::atomic<bool> done{false};
    std::thread writer;
};

// While the tracker is away, ports that answer garbage, another device's
// text, or a tracker that vanishes again at once are neither taken nor a
// reason to crash or hang; the tracker itself is taken when it comes.
TEST(Reconnect, GarbageForeignRepliesAndAFlickeringPortAreNotTaken) {
    auto first = std::make_unique<sim::TrackerSim>(simOptions("RECON6"));
    PortLinks links(3);
    Handle tracker;
    Reader reader(tracker);
    ASSERT_TRUE(streamThenUnplug(tracker, *first, reader));

    GarbagePty garbage;
    sim::Options wrong = simOptions("RECON6");
    wrong.faults.wrongId = true;
    sim::TrackerSim foreign(wrong);
    links.point(0, garbage.path);
    links.point(1, foreign.devicePath());
    for (int i = 0; i < 5; ++i) {
        sim::TrackerSim flicker(simOptions("RECON6"));
        links.point(2, flicker.devicePath());
        flicker.unplug();  // gone again within milliseconds
    }
    ASSERT_TRUE(eventually([&] { return foreign.commandCount('I') > 0; }));
    EXPECT_EQ(fenlarkGetStreamState(tracker), FENLARK_STREAM_RECONNECTING);
    EXPECT_FALSE(foreign.streaming());

    sim::TrackerSim back(simOptions("RECON6"));
    links.point(2, back.devicePath());
    ASSERT_TRUE(eventually([&] {
        reader.readUntil(reader.timestamps.size() + 1);
        return fenlarkGetStreamState(tracker) == FENLARK_STREAM_RUNNING && back.streaming();
    }));
    EXPECT_FALSE(reader.backwards);
    fenlarkStop(tracker);
}

// Stop and close end a search at once, and leave the handle closed.
TEST(Reconnect, StopAndCloseEndTheSearchPromptly) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        auto device = std::make_unique<sim::TrackerSim>(simOptions("RECON3"));
        Handle tracker;
        Reader reader(tracker);
        ASSERT_TRUE(streamThenUnplug(tracker, *device, reader));
        const auto begin = Clock::now();
        if (close)
            fenlarkClose(tracker);
        else
            EXPECT_TRUE(fenlarkStop(tracker));
        const auto took = Clock::now() - begin;
        EXPECT_LT(took, std::chrono::seconds(5));  // bench_tracker measures the real figure
        EXPECT_EQ(fenlarkGetStreamState(tracker), FENLARK_STREAM_STOPPED);
        char id[8];
        EXPECT_THROW(fenlarkGetID(tracker, id), std::runtime_error);  // closed
    }
}

// A stream that stays silent while its port stays (a hung tracker) is
// reopened on the same port once it answers again.
TEST(Reconnect, ASilentStreamIsReopened) {
    sim::Options o = simOptions("RECON4");
    // Every 20 packets the tracker falls silent for 2.5 s, its port open.
    o.faults.pauseEvery = 20;
    o.faults.pauseMs = 2500;
    sim::TrackerSim device(o);
    PortLinks links(1);
    links.point(0, device.devicePath());
    Handle tracker;
    ASSERT_EQ(openTracker(tracker, nullptr, device.devicePath()), 0);
    fenlarkSetReconnect(tracker, 1, 1000);
    fenlarkStart(tracker);
    Reader reader(tracker);
    ASSERT_TRUE(reader.readUntil(5));
    ASSERT_TRUE(waitForState(tracker, FENLARK_STREAM_RECONNECTING));
    // Samples from after the reconnect, past those still unread from before.
    ASSERT_TRUE(eventually([&] {
        reader.readUntil(reader.timestamps.size() + 1);
        return reader.reconnects >= 1;
    }));
    ASSERT_TRUE(reader.readUntil(reader.timestamps.size() + 10));
    EXPECT_FALSE(reader.backwards);
    fenlarkStop(tracker);
}

// Twenty unplug and replug cycles leave no descriptor and no thread behind.
TEST(Reconnect, RepeatedCyclesLeakNothing) {
    auto device = std::make_unique<sim::TrackerSim>(simOptions("RECON5"));
    PortLinks links(1);
    links.point(0, device->devicePath());
    Handle tracker;
    ASSERT_EQ(openTracker(tracker, nullptr, device->devicePath()), 0);
    fenlarkSetReconnect(tracker, 1, 0);
    fenlarkStart(tracker);
    Reader reader(tracker);
    ASSERT_TRUE(reader.readUntil(3));
    const std::size_t fds = entries("/proc/self/fd"), threads = entries("/proc/self/task");
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        device->unplug();
        ASSERT_TRUE(waitForState(tracker, FENLARK_STREAM_RECONNECTING));
        device = std::make_unique<sim::TrackerSim>(simOptions("RECON5"));
        links.point(0, device->devicePath());
        // Samples from after this reconnect, past those still unread from
        // before the unplug (a loaded host leaves a few).
        while (reader.reconnects < static_cast<uint32_t>(cycle + 1))
            ASSERT_TRUE(reader.readUntil(reader.timestamps.size() + 1));
        ASSERT_TRUE(reader.readUntil(reader.timestamps.size() + 3));
    }
    EXPECT_FALSE(reader.backwards);
    EXPECT_EQ(reader.reconnects, 20u);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    EXPECT_EQ(entries("/proc/self/task"), threads);
    fenlarkStop(tracker);
}

}  // namespace
