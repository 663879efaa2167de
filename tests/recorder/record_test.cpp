// tracker_record end to end: the program against simulated trackers whose
// streams are logged as sent, its files read back with openRecording.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mcap_check.h"
#include "record_process.h"
#include "recording.h"
#include "sent_log.h"
#include "tracker_sim.h"

namespace fs = std::filesystem;
using namespace Quorvane::testing;

namespace {

// Waits for a condition the simulator or the program makes true; false when
// the (generous) patience ran out.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One line of the summary.
struct Summary {
    std::string id;
    std::uint64_t samples = 0, gaps = 0, missing = 0, reconnects = 0;
    double rate = 0;
    std::string file;
};

// The summary lines of out: "ID: N samples, G gaps (M missing), R samples/s,
// C reconnects, written to FILE" (singulars for 1, no "missing" without gaps).
std::vector<Summary> summaries(const std::string& out) {
    std::vector<Summary> all;
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);) {
        const std::size_t colon = text.find(": ");
        const std::size_t written = text.find(", written to ");
        if (colon == std::string::npos || written == std::string::npos) continue;
        Summary s;
        s.id = text.substr(0, colon);
        s.file = text.substr(written + std::strlen(", written to "));
        const std::string counts = text.substr(colon + 2, written - colon - 2);
        unsigned long long samples = 0, gaps = 0, missing = 0, reconnects = 0;
        // Each count's word, singular or plural, is skipped as letters.
        const bool withMissing = counts.find("missing") != std::string::npos;
        const int fields =
            withMissing
                ? std::sscanf(counts.c_str(),
                              "%llu %*[a-z], %llu %*[a-z] (%llu missing), %lf samples/s, %llu",
                              &samples, &gaps, &missing, &s.rate, &reconnects)
                : std::sscanf(counts.c_str(), "%llu %*[a-z], %llu %*[a-z], %lf samples/s, %llu",
                              &samples, &gaps, &s.rate, &reconnects) +
                      1;
        if (fields != 5) continue;
        s.samples = samples;
        s.gaps = gaps;
        s.missing = missing;
        s.reconnects = reconnects;
        all.push_back(s);
    }
    return all;
}

struct Recorded {
    std::vector<formats::TrackerMeta> trackers;
    std::vector<std::vector<FenlarkSampleEx>> samples;  // per tracker of the file
    bool truncated = false;
};

Recorded readBack(const std::string& path) {
    Recorded r;
    const std::unique_ptr<formats::RecordingReader> reader = formats::openRecording(path);
    std::size_t tracker = 0;
    FenlarkSampleEx s{};
    while (reader->next(tracker, s)) {
        if (r.samples.size() <= tracker) r.samples.resize(tracker + 1);
        r.samples[tracker].push_back(s);
    }
    r.trackers = reader->trackers();
    r.samples.resize(r.trackers.size());
    r.truncated = reader->truncated();
    return r;
}

// Every recorded sample is one the simulator sent, with its values and its
// device clock, and none between the first and the last is missing: the
// clock steps along the grid of floor(k * 10000 / frequency) ticks.
void expectAsSent(const std::vector<FenlarkSampleEx>& got, const SentLog& log, int frequency) {
    ASSERT_FALSE(got.empty());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const FenlarkSampleEx& s = got[i];
        const std::optional<SentSample> sent = log.at(s.rawTicks);
        ASSERT_TRUE(sent.has_value()) << "sample " << i << ": no packet with clock " << s.rawTicks;
        const SensorSample& e = sent->sample;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(s.sample.mag[k], e.mag[k]) << "sample " << i << " mag " << k;
            ASSERT_EQ(s.sample.acc[k], e.acc[k]) << "sample " << i << " acc " << k;
            ASSERT_EQ(s.sample.gyr[k], e.gyr[k]) << "sample " << i << " gyr " << k;
        }
        ASSERT_EQ(s.sample.temperature, e.temperature) << "sample " << i;
        if (sent->channels & FENLARK_CHANNEL_QUATERNION) {
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(s.sample.quat[k], e.quat[k]) << "sample " << i << " quat " << k;
        }
        if (i == 0) continue;
        const std::uint32_t step = s.rawTicks - got[i - 1].rawTicks;
        ASSERT_GE(step, static_cast<std::uint32_t>(10000 / frequency)) << "sample " << i;
        ASSERT_LE(step, static_cast<std::uint32_t>((10000 + frequency - 1) / frequency))
            << "sample " << i << ": samples lost before it";
        ASSERT_EQ(s.ticks - got[i - 1].ticks, step) << "sample " << i;
    }
}

const FenlarkSampleEx* findTracker(const Recorded& r, const std::string& id, std::size_t* index) {
    for (std::size_t i = 0; i < r.trackers.size(); ++i)
        if (r.trackers[i].id == id) {
            *index = i;
            return r.samples[i].empty() ? nullptr : &r.samples[i].front();
        }
    return nullptr;
}

class TrackerRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        scratch = fs::temp_directory_path() /
                  ("qv-record-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(scratch / "sysfs" / "class" / "tty");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The environment that shows tracker_record these ports alone.
    std::vector<std::string> envFor(const std::vector<std::string>& ports) const {
        std::string joined;
        for (const std::string& p : ports) joined += (joined.empty() ? "" : ",") + p;
        return {"QUORVANE_SYSFS_ROOT=" + (scratch / "sysfs").string(),
                "QUORVANE_EXTRA_PORTS=" + joined};
    }
    std::string path(const std::string& name) const { return (scratch / name).string(); }

    fs::path scratch;
};

// Two trackers, in each format and mode, chosen in each of the three ways;
// the recording ends after its duration.
TEST_F(TrackerRecord, RecordsTheTrackersAsTheySentTheirSamples) {
    enum class Choice { All, Ports, Ids };
    struct Case {
        const char* name;
        const char* file;
        Choice choice;
        const char* channels;
        int rate;
        bool raw;
    };
    const Case cases[] = {
        {"MCAP, floats with the device's orientation, all found", "two.mcap", Choice::All, "0x7FF",
         100, false},
        {"CSV, floats, by port", "two.csv", Choice::Ports, "0x3FF", 150, false},
        {"MCAP, RAW, by id", "raw.mcap", Choice::Ids, "0x3FF", 200, true},
        {"CSV, RAW with orientation, all found", "raw.csv", Choice::All, "0x7FF", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options o1, o2;
        const std::shared_ptr<SentLog> log1 = loggedOptions(o1, "REC0001", 1);
        const std::shared_ptr<SentLog> log2 = loggedOptions(o2, "REC0002", 2);
        sim::TrackerSim one(o1), two(o2);
        std::vector<std::string> args = {"-o",         path(c.file), "--duration",
                                         "2",          "--rate",     std::to_string(c.rate),
                                         "--channels", c.channels,   c.raw ? "--raw" : "--float"};
        if (c.choice == Choice::Ports)
            args.insert(args.end(), {"--port", one.devicePath(), "--port", two.devicePath()});
        if (c.choice == Choice::Ids)
            args.insert(args.end(), {"--id", "REC0002", "--id", "REC0001"});
        const RecordRun run = runRecord(args, envFor({one.devicePath(), two.devicePath()}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Not a terminal: no progress line, nothing to say.
        EXPECT_EQ(run.err, "");
        const std::vector<Summary> lines = summaries(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(one.skippedSamples() + two.skippedSamples(), 0u);

        for (const Summary& line : lines) {
            SCOPED_TRACE(line.id);
            const bool first = line.id == "REC0001";
            ASSERT_TRUE(first || line.id == "REC0002");
            EXPECT_EQ(line.gaps, 0u);
            EXPECT_EQ(line.reconnects, 0u);
            EXPECT_NEAR(line.rate, c.rate, c.rate * 0.02);
            const std::string csvFile = fs::path(c.file).stem().string() + "_" + line.id + ".csv";
            EXPECT_EQ(
                line.file,
                path(std::string(c.file).find(".csv") != std::string::npos ? csvFile : c.file));
            const Recorded r = readBack(line.file);
            EXPECT_FALSE(r.truncated);
            std::size_t index = 0;
            ASSERT_NE(findTracker(r, line.id, &index), nullptr);
            const formats::TrackerMeta& meta = r.trackers[index];
            EXPECT_EQ(meta.port, (first ? one : two).devicePath());
            EXPECT_EQ(meta.firmware, c.choice == Choice::Ports ? "" : "1.4");
            EXPECT_TRUE(meta.hasConfig);
            EXPECT_EQ(meta.config.channels, std::stoi(c.channels, nullptr, 16));
            EXPECT_EQ(meta.config.frequency, c.rate);
            EXPECT_EQ(meta.config.raw, c.raw ? 1 : 0);
            EXPECT_EQ(r.samples[index].size(), line.samples);
            // Two seconds at the rate, less the start.
            EXPECT_GT(line.samples, static_cast<std::uint64_t>(c.rate));
            expectAsSent(r.samples[index], first ? *log1 : *log2, c.rate);
        }
    }
}

// Ctrl-C or SIGTERM: the files are completed (an MCAP file with its summary
// section), the summary printed, the exit status 0.
TEST_F(TrackerRecord, ASignalEndsTheRecordingWithACompleteFileAndASummary) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        sim::Options o;
        const std::shared_ptr<SentLog> log = loggedOptions(o, "SIGNAL", 3);
        sim::TrackerSim device(o);
        const std::string file = path("signal.mcap");
        RecordProcess recorder({"-o", file, "--rate", "100"}, envFor({device.devicePath()}));
        // Recording: the tracker streams, and its first samples are written.
        ASSERT_TRUE(eventually([&] { return device.packetsSent() >= 150; }));
        recorder.signal(sig);
        const RecordRun run = recorder.wait();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Summary> lines = summaries(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].id, "SIGNAL");
        EXPECT_EQ(lines[0].file, file);
        const Recorded r = readBack(file);
        EXPECT_FALSE(r.truncated);
        ASSERT_EQ(r.samples.size(), 1u);
        EXPECT_EQ(r.samples[0].size(), lines[0].samples);
        EXPECT_GT(lines[0].samples, 50u);
        expectAsSent(r.samples[0], *log, 100);
    }
}

// On a terminal a progress line, redrawn in place, shows the samples and
// the time; --quiet leaves it out. Neither touches standard output.
TEST_F(TrackerRecord, ATerminalShowsAProgressLineUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "progress");
        sim::Options o;
        loggedOptions(o, "SHOWN", 10);
        sim::TrackerSim device(o);
        std::vector<std::string> args = {"-o", path("shown.csv")};
        if (quiet) args.push_back("--quiet");
        RecordProcess recorder(args, envFor({device.devicePath()}), {}, true);
        if (!quiet) {
            // "\r1.2 s  SHOWN 87": a redrawn line with samples counted.
            ASSERT_TRUE(recorder.readErrorUntil([](const std::string& err) {
                const std::size_t at = err.rfind("  SHOWN ");
                return at != std::string::npos && err.find('\r') < at &&
                       std::atoi(err.c_str() + at + 8) >= 50;
            }));
        }
        ASSERT_TRUE(eventually([&] { return device.packetsSent() >= 100; }));
        recorder.signal(SIGINT);
        const RecordRun run = recorder.wait();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(summaries(run.out).size(), 1u) << run.out;
        if (quiet) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(" s  SHOWN "), std::string::npos) << run.err;
            // The line is wiped at the end: the summary is not written over it.
            EXPECT_EQ(run.err.back(), '\r') << run.err;
        }
    }
}

// Unplugged after 150 samples and plugged in again, powered afresh, under
// another name (a link the recorder was told about, moved to the new
// terminal as udev moves /dev/serial/by-id links): the recording goes on
// with the configuration written back, and the time away is one gap.
TEST_F(TrackerRecord, AnUnpluggedTrackerIsFollowedAndItsAbsenceIsAGap) {
    sim::Options o;
    const std::shared_ptr<SentLog> before = loggedOptions(o, "AWAY", 4);
    o.faults.unplugAfter = 150;
    sim::TrackerSim device(o);
    const fs::path link = scratch / "sysfs" / "tracker-link";
    fs::create_symlink(device.devicePath(), link);
    const std::string file = path("away.mcap");
    RecordProcess recorder({"-o", file, "--rate", "200", "--channels", "0x3FF", "--float"},
                           envFor({link.string()}));

    ASSERT_TRUE(eventually([&] { return device.unplugged(); }));
    sim::Options o2;
    const std::shared_ptr<SentLog> after = loggedOptions(o2, "AWAY", 5);
    sim::TrackerSim back(o2);
    const fs::path fresh = scratch / "sysfs" / "tracker-link.new";
    fs::create_symlink(back.devicePath(), fresh);
    fs::rename(fresh, link);
    // Streaming again, at the rate written back.
    ASSERT_TRUE(eventually([&] { return back.packetsSent() >= 150; }));
    recorder.signal(SIGINT);
    const RecordRun run = recorder.wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Summary> lines = summaries(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0].reconnects, 1u);
    EXPECT_EQ(lines[0].gaps, 1u);
    EXPECT_GT(lines[0].missing, 0u);

    const Recorded r = readBack(file);
    ASSERT_EQ(r.samples.size(), 1u);
    ASSERT_EQ(r.samples[0].size(), lines[0].samples);
    std::vector<FenlarkSampleEx> first, second;
    for (const FenlarkSampleEx& s : r.samples[0]) (s.reconnects == 0 ? first : second).push_back(s);
    // The samples of both connections, each as its tracker sent them.
    // The last packets of the 150 may still be on the line, or unread in the
    // terminal, when it goes: they go with it.
    EXPECT_LE(first.size(), 150u);
    EXPECT_GT(first.size(), 75u);
    ASSERT_GT(second.size(), 50u);
    expectAsSent(first, *before, 200);
    expectAsSent(second, *after, 200);
    // The clock counted on runs on across the absence, by the time away.
    EXPECT_GT(second.front().ticks, first.back().ticks + 10000 / 200);
    EXPECT_GT(second.front().systemTime, first.back().systemTime);
}

// A file that can't be written ends the recording with a message naming it
// and the reason, and exit status 1; what was written before the error
// stays readable.
TEST_F(TrackerRecord, WriteErrorsEndTheRecordingClearlyAndKeepWhatWasWritten) {
    enum class Place { DevFull, FullDisk, ReadOnly, NoPermission };
    struct Case {
        const char* name;
        Place place;
        const char* format;
        const char* reason;  // strerror's text
    };
    const Case cases[] = {
        {"/dev/full, MCAP", Place::DevFull, "mcap", "No space left on device"},
        {"/dev/full, CSV", Place::DevFull, "csv", "No space left on device"},
        {"a disk that fills up, MCAP", Place::FullDisk, "mcap", "No space left on device"},
        {"a disk that fills up, CSV", Place::FullDisk, "csv", "No space left on device"},
        {"a read-only mount", Place::ReadOnly, "mcap", "Read-only file system"},
        {"a folder of root's, as nobody", Place::NoPermission, "mcap", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratch / "out";
        fs::create_directories(folder);
        std::string file = (folder / (std::string("rec.") + c.format)).string();
        std::vector<std::string> prefix;
        bool mounted = false;
        if (c.place == Place::DevFull) file = "/dev/full";
        if (c.place == Place::FullDisk || c.place == Place::ReadOnly) {
            const char* options = c.place == Place::FullDisk ? "size=256k" : "ro";
            if (mount("tmpfs", folder.c_str(), "tmpfs", c.place == Place::ReadOnly ? MS_RDONLY : 0,
                      options) != 0) {
                std::printf("[  SKIPPED ] %s: mount not permitted here: %s\n", c.name,
                            std::strerror(errno));
                continue;
            }
            mounted = true;
        }
        sim::Options o;
        const std::shared_ptr<SentLog> log = loggedOptions(o, "FULL", 6);
        sim::TrackerSim device(o);
        if (c.place == Place::NoPermission) {
            // Root's folder, 0755: nobody may not create a file in it. The
            // tracker's terminal is opened to everybody, the folder is not.
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
            chmod(device.devicePath().c_str(), 0666);
            prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        const RecordRun run = runRecord({"-o", file, "--format", c.format, "--rate", "200",
                                         "--channels", "0x3FF", "--float", "--duration", "60"},
                                        envFor({device.devicePath()}), prefix);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("tracker_record: cannot write " + file + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        if (c.place == Place::FullDisk) {
            // Recorded until the disk was full: every complete sample before
            // the cut is there, as sent.
            const Recorded r = readBack(file);
            ASSERT_EQ(r.samples.size(), 1u);
            EXPECT_GT(r.samples[0].size(), 100u);
            expectAsSent(r.samples[0], *log, 200);
        }
        if (mounted) umount(folder.c_str());
        fs::remove_all(folder);
    }
}

// A recording as the tools of the field read it: the MCAP reader and the
// ROS 2 message decoders published on npm, driven by the schema texts in the
// file (tests/node/check_mcap.mjs), find valid CRCs and indexes, and every
// message decodes to what the simulator sent, floats and RAW counts alike.
TEST_F(TrackerRecord, TheMcapFileDecodesWithThePublishedReaderToWhatWasSent) {
    sim::Options o1, o2;
    const std::shared_ptr<SentLog> floats = loggedOptions(o1, "FLOATS", 8);
    const std::shared_ptr<SentLog> counts = loggedOptions(o2, "COUNTS", 9);
    sim::TrackerSim one(o1), two(o2);
    const std::string floatFile = path("floats.mcap"), rawFile = path("counts.mcap");
    for (const auto& [device, file, raw] :
         {std::tuple{&one, floatFile, false}, std::tuple{&two, rawFile, true}}) {
        const RecordRun run =
            runRecord({"-o", file, "--port", device->devicePath(), "--rate", "100", "--channels",
                       "0x7FF", raw ? "--raw" : "--float", "--duration", "1"},
                      envFor({}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const auto number = [](const CheckedMessage& m, const std::string& field) {
        const auto it = m.fields.find(field);
        EXPECT_NE(it, m.fields.end()) << m.topic << " has no " << field;
        return it == m.fields.end() ? std::nan("") : std::stod(it->second);
    };
    const char* axes[] = {"x", "y", "z"};
    for (const auto& [file, id, log, raw] : {std::tuple{floatFile, "FLOATS", floats.get(), false},
                                             std::tuple{rawFile, "COUNTS", counts.get(), true}}) {
        SCOPED_TRACE(file);
        QUORVANE_CHECK_MCAP(check, file);
        const std::string prefix = std::string("/") + id + "/";
        // Each sample gives one message on each of its topics, in order: the
        // k-th message of a topic is the k-th sample, whose device clock is
        // the k-th on device_time (with the same stamp).
        std::vector<const CheckedMessage*> clocks;
        for (const CheckedMessage& m : check.messages)
            if (m.topic == prefix + "device_time") clocks.push_back(&m);
        ASSERT_GT(clocks.size(), 50u);
        std::map<std::string, std::size_t> perTopic;
        for (const CheckedMessage& m : check.messages) {
            const std::size_t k = perTopic[m.topic]++;
            if (m.topic == prefix + "device_time") continue;
            ASSERT_LT(k, clocks.size()) << m.topic << " has more messages than device_time";
            const CheckedMessage& clock = *clocks[k];
            EXPECT_EQ(m.fields.at("header.stamp.sec"), clock.fields.at("header.stamp.sec"));
            EXPECT_EQ(m.fields.at("header.stamp.nanosec"), clock.fields.at("header.stamp.nanosec"));
            const auto ticks = static_cast<std::uint32_t>(number(clock, "raw_ticks"));
            const std::optional<SentSample> sent = log->at(ticks);
            ASSERT_TRUE(sent.has_value()) << m.topic << " at clock " << ticks;
            const SensorSample& e = sent->sample;
            EXPECT_EQ(m.fields.at("header.frame_id"), id);
            if (m.topic == prefix + "raw") {
                EXPECT_EQ(number(m, "device_ticks"), ticks);
                for (int i = 0; i < 3; ++i) {
                    const std::string n = std::to_string(i);
                    ASSERT_EQ(number(m, "magnetic_field." + n), e.mag[i]);
                    ASSERT_EQ(number(m, "linear_acceleration." + n), e.acc[i]);
                    ASSERT_EQ(number(m, "angular_velocity." + n), e.gyr[i]);
                    ASSERT_EQ(number(m, "orientation." + n), e.quat[i]);
                }
                ASSERT_EQ(number(m, "temperature"), e.temperature);
            } else if (m.topic == prefix + "imu/data") {
                for (int i = 0; i < 3; ++i) {
                    ASSERT_EQ(number(m, std::string("linear_acceleration.") + axes[i]), e.acc[i]);
                    ASSERT_EQ(number(m, std::string("angular_velocity.") + axes[i]), e.gyr[i]);
                }
                // ROS gives the sensor's orientation in the world: the
                // conjugate of Q_SW, whose w, x, y the device sent.
                ASSERT_EQ(number(m, "orientation.w"), e.quat[0]);
                ASSERT_EQ(number(m, "orientation.x"), -e.quat[1]);
                ASSERT_EQ(number(m, "orientation.y"), -e.quat[2]);
            } else if (m.topic == prefix + "imu/mag") {
                for (int i = 0; i < 3; ++i)  // uT sent, tesla recorded
                    ASSERT_DOUBLE_EQ(number(m, std::string("magnetic_field.") + axes[i]),
                                     e.mag[i] * 1e-6);
            } else if (m.topic == prefix + "temperature") {
                ASSERT_EQ(number(m, "temperature"), e.temperature);
            } else {
                ADD_FAILURE() << "unexpected topic " << m.topic;
            }
        }
        // Every sample on every channel of its mode.
        const std::vector<std::string> topics =
            raw ? std::vector<std::string>{"raw"}
                : std::vector<std::string>{"imu/data", "imu/mag", "temperature"};
        for (const std::string& t : topics) EXPECT_EQ(perTopic[prefix + t], clocks.size()) << t;
        ASSERT_EQ(check.metadata.size(), 1u);
        EXPECT_EQ(check.metadata[0].name, "quorvane.tracker");
    }
}

// What can't be recorded is refused with the reason: exit status 1 for
// trackers that are not there, 2 for a wrong command line.
TEST_F(TrackerRecord, MissingTrackersAndWrongCommandLinesAreRefused) {
    sim::Options o;
    loggedOptions(o, "THERE", 7);
    sim::TrackerSim device(o);
    struct Case {
        std::vector<std::string> args;
        bool withTracker;
        int exitCode;
        std::string message;
    };
    const std::string file = path("never.mcap");
    const Case cases[] = {
        {{"-o", file}, false, 1, "tracker_record: no tracker found\n"},
        {{"-o", file, "--id", "ELSE"},
         true,
         1,
         "tracker_record: no tracker with the id 'ELSE' found\n"},
        {{"-o", file, "--port", "/dev/nonexistent-tracker"},
         false,
         1,
         "tracker_record: cannot open the tracker on /dev/nonexistent-tracker: "},
        {{}, true, 2, "tracker_record: no output file: give -o FILE\n"},
        {{"-o", path("x.txt")},
         true,
         2,
         "tracker_record: can't tell the format of '" + path("x.txt") + "'"},
        {{"-o", file, "--rate", "0"},
         true,
         2,
         "tracker_record: --rate expects a whole number from 1 to 2047, not '0'\n"},
        {{"-o", file, "--bogus"}, true, 2, "tracker_record: unknown argument '--bogus'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RecordRun run =
            runRecord(c.args, envFor(c.withTracker ? std::vector<std::string>{device.devicePath()}
                                                   : std::vector<std::string>{}));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(file));
    }
    const RecordRun help = runRecord({"--help"}, envFor({}));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: tracker_record -o FILE", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

}  // namespace
