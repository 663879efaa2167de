// The console demo end to end: the real program against a simulated tracker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fenlark_io_posix.h"
#include "quaternion.h"
#include "tracker_sim.h"

namespace fs = std::filesystem;

namespace {

// Holds everything the demo wrote to its standard output and standard error, and its exit status
// if it ended by itself.
struct DemoRun {
    std::string out, err;
    // A demo ended by a signal also leaves -1, because the status is read only for a normal exit.
    int exitCode = -1;  // -1: still running when stopped
};

// Runs the demo with the given environment for at most `seconds`, then
// ends it with SIGTERM, as a user ends it.
DemoRun runDemo(const std::vector<std::string>& env, double seconds,
                const std::vector<std::string>& args = {}) {
    int outPipe[2], errPipe[2];
    // If a pipe can't be made, the default DemoRun comes back, with empty output and exitCode -1.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdout and stderr are redirected into the pipes' write ends before the
        // program image is replaced, so the demo inherits them as fds 1 and 2.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // putenv keeps the given pointer rather than a copy. The strings in env stay valid because
        // the child's copy of the caller's memory lasts until execv.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>("tracker_demo")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure. The child then leaves with 127 through _exit, which skips
        // the exit handlers and stream flushes it inherited from the test process.
        execv(TRACKER_DEMO_PATH, argv.data());
        _exit(127);
    }
    // The parent must close its write ends: read returns 0 only once every write end is closed, so
    // keeping them would hide the demo's end of output.
    close(outPipe[1]);
    close(errPipe[1]);
    DemoRun run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool outOpen = true, errOpen = true;
    // Reading stops when both pipes have reached end of file or the deadline passes. With the 50
    // ms poll timeout, the deadline is overshot by at most about one poll.
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is taken too, since a closed writer can signal hang-up without POLLIN. The
            // read then returns 0 and marks that stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    int status = 0;
    // A demo that closed its output is ending: give it a moment to exit.
    pid_t ended = waitpid(pid, &status, WNOHANG);
    // Only when both outputs are closed does it wait, up to 500 × 10 ms = 5 s, for the exit. A
    // demo still writing at the deadline is not waited for.
    for (int i = 0; ended == 0 && !outOpen && !errOpen && i < 500; ++i) {
        usleep(10000);
        ended = waitpid(pid, &status, WNOHANG);
    }
    // The demo is still running at this point: it gets SIGTERM and a blocking wait, and exitCode
    // stays -1, which the tests read as "ran until stopped".
    if (ended == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        // What the demo printed before the signal, it flushed line by line.
        char buf[4096];
        ssize_t n;
        // The child has ended and its write end is closed, so this drain returns 0 once the pipe
        // is empty. Only stdout is drained here.
        while ((n = read(outPipe[0], buf, sizeof buf)) > 0)
            run.out.append(buf, static_cast<size_t>(n));
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}

// getline drops each newline, so "a\n\nb\n" gives {"a", "", "b"}, with no empty last entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct SampleLine {
    double time, temp, acc[3], gyr[3], mag[3], quat[4], euler[3];
};

// sscanf returns how many fields it converted, so a line counts only when all 18 numbers matched.
// The literal labels must match exactly, while each whitespace in the format accepts any amount,
// including none.
bool parseSample(const std::string& line, SampleLine* s) {
    return std::sscanf(
               line.c_str(),
               "Time: %lf\tTemp: %lf\tAcc: %lf, %lf, %lf\tGyr: %lf, %lf, %lf\tMag: %lf, %lf, "
               "%lf\tQuat: %lf, %lf, %lf, %lf\tEuler: %lf, %lf, %lf",
               &s->time, &s->temp, &s->acc[0], &s->acc[1], &s->acc[2], &s->gyr[0], &s->gyr[1],
               &s->gyr[2], &s->mag[0], &s->mag[1], &s->mag[2], &s->quat[0], &s->quat[1],
               &s->quat[2], &s->quat[3], &s->euler[0], &s->euler[1], &s->euler[2]) == 18;
}

std::vector<SampleLine> samples(const std::vector<std::string>& all) {
    std::vector<SampleLine> out;
    for (const std::string& l : all) {
        SampleLine s;
        // rfind with position 0 is a prefix test. Configuration and status lines are skipped
        // cheaply before the full parse is tried.
        if (l.rfind("Time:", 0) == 0 && parseSample(l, &s)) out.push_back(s);
    }
    return out;
}

class Demo : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty sysfs tree: attached hardware stays out of these runs.
        sysfs = fs::temp_directory_path() / ("qv-demo-sysfs-" + std::to_string(getpid()));
        fs::create_directories(sysfs / "class" / "tty");
    }
    // remove_all also removes the symlinks that tests create inside the tree, not the devices they
    // point to.
    void TearDown() override { fs::remove_all(sysfs); }

    // The extra ports are a comma-separated list, as the last test shows by passing two.
    std::vector<std::string> envFor(const std::string& ports) const {
        return {"QUORVANE_SYSFS_ROOT=" + sysfs.string(), "QUORVANE_EXTRA_PORTS=" + ports};
    }
    // A resting tracker at orientation q with identity soft iron and zero hard iron.
    static sim::Options still(const sim::Quat& q) {
        sim::Options o;
        o.motion.kind = sim::Motion::Kind::Still;
        o.motion.initial = q;
        // No board distortion, so the heading shows the conventions alone.
        o.environment.hardIron = {0, 0, 0};
        o.environment.softIron = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        return o;
    }

    fs::path sysfs;
};

TEST_F(Demo, ListsConfiguresAndStreamsSamplesMatchingTheTruth) {
    sim::TrackerSim device(still({0.8, 0.2, -0.3, 0.45}));
    const DemoRun run = runDemo(envFor(device.devicePath()), 6.0);
    const std::vector<std::string> out = lines(run.out);
    // The streamed output prints on failure. More than 16 lines are needed for the slice below,
    // and the loop compares the first expected.size() of them.
    ASSERT_GT(out.size(), 16u) << run.out << run.err;
    const std::vector<std::string> head(out.begin(), out.begin() + 16);
    const std::vector<std::string> expected = {
        "Number of Fenlarks found: 1",
        device.devicePath() + ":\t QV00001 (FW 1.4)",
        "",
        "",
        "Fenlark IMU",
        "Device ID:        QV00001",
        "Sensor config:    1023",
        "Magnetic div:     3",
        "Frequency:        100",
        "ASCII output:     0",
        "autoStart:        1",
        "RAW mode:         0",
        "Jitter reduction: 1",
        "",
        "",
    };
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(head[i], expected[i]) << "line " << i;
    EXPECT_EQ(run.err, "");

    const std::vector<SampleLine> s = samples(out);
    ASSERT_GT(s.size(), 150u);
    // Device timestamps must rise strictly from sample to sample.
    for (size_t i = 1; i < s.size(); ++i) ASSERT_GT(s[i].time, s[i - 1].time);
    // About 100 samples a second of device time.
    const double rate = (s.size() - 1) / (s.back().time - s.front().time);
    EXPECT_NEAR(rate, 100.0, 10.0);
    for (const SampleLine& x : s) {
        const double n = std::sqrt(x.quat[0] * x.quat[0] + x.quat[1] * x.quat[1] +
                                   x.quat[2] * x.quat[2] + x.quat[3] * x.quat[3]);
        ASSERT_NEAR(n, 1.0, 0.02);
    }
    // Once the host filter has settled, its angles are the truth's.
    const sim::Quat q = *device.truthAt(static_cast<uint32_t>(std::lround(s.back().time * 10000)));
    float truth[3];
    // eulerAngles takes w, x, y, z and writes radians; 57.2957… is degrees per radian.
    Filtering::eulerAngles({static_cast<float>(q.w), static_cast<float>(q.x),
                            static_cast<float>(q.y), static_cast<float>(q.z)},
                           truth);
    for (int i = 0; i < 3; ++i) {
        // The difference is folded onto the circle: printed 179 against truth −179 gives 358 mod
        // 360 = 358, and min(358, 2) = 2 degrees.
        double diff = std::fmod(std::abs(s.back().euler[i] - truth[i] * 57.29577951308232), 360.0);
        diff = std::min(diff, 360.0 - diff);
        EXPECT_LT(diff, 10.0) << "angle " << i << ": " << s.back().euler[i];
    }
}

TEST_F(Demo, KeepsPrintingAcrossTheClockWrap) {
    sim::Options o = still({1, 0, 0, 0});
    o.clockStart = 0xFFFFFFFFu - 40000;  // the clock wraps 4 s after power-up
    sim::TrackerSim device(o);
    const DemoRun run = runDemo(envFor(device.devicePath()), 8.0);
    const std::vector<SampleLine> s = samples(lines(run.out));
    size_t before = 0, after = 0;
    // A clock starting 40000 ticks before 2^32 prints about 429492 s, so times above 400000 come
    // only from before the wrap. Times after it restart near 0.
    for (const SampleLine& x : s) (x.time > 400000 ? before : after) += 1;
    EXPECT_GT(before, 20u) << run.out;
    EXPECT_GT(after, 100u) << run.out;
}

// Unplugged after 300 samples and plugged in again under another name (a
// link the demo was told about, moved to the new terminal, as udev moves
// /dev/serial/by-id links): the demo says so and prints on.
TEST_F(Demo, UnpluggedTrackerIsReportedAndFollowedWhenItComesBack) {
    sim::Options o = still({1, 0, 0, 0});
    o.faults.unplugAfter = 300;
    sim::TrackerSim device(o);
    const fs::path link = sysfs / "tracker-link";
    // The demo is given the link, not the device, and the link lives in the temporary tree, so
    // TearDown removes it.
    fs::create_symlink(device.devicePath(), link);
    // Owned outside the thread, so the second simulator stays alive for the rest of the demo run
    // after the thread has ended.
    std::unique_ptr<sim::TrackerSim> back;
    std::atomic<bool> replugged{false};
    // Polls every 5 ms for the first tracker to be unplugged. After 30 s it gives up without
    // replugging, leaving replugged false.
    std::thread replug([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!device.unplugged()) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        back = std::make_unique<sim::TrackerSim>(still({1, 0, 0, 0}));
        const fs::path fresh = sysfs / "tracker-link.new";
        fs::create_symlink(back->devicePath(), fresh);
        // The new link is made under another name and then renamed over the old one. POSIX rename
        // replaces the target in one step, so the demo never finds the path absent.
        fs::rename(fresh, link);
        replugged = true;
    });
    // Long enough for 300 samples, the search and many more samples.
    const DemoRun run = runDemo(envFor(link.string()), 20.0);
    replug.join();
    EXPECT_TRUE(replugged);
    // -1 means the demo was still running at the 20 s deadline and was stopped by SIGTERM.
    EXPECT_EQ(run.exitCode, -1) << "the demo ended by itself: " << run.err;
    EXPECT_NE(run.err.find("Tracker QV00001 is gone (unplugged?). Reconnecting to QV00001..."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Tracker QV00001 is back."), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("firmware"), std::string::npos) << run.err;
    const std::vector<SampleLine> printed = samples(lines(run.out));
    // More than the 300 samples streamed before the unplug shows that printing resumed.
    EXPECT_GT(printed.size(), 300u);
    // Never back in time. Two lines may show the same 10 ms: a restarted
    // stream's first sample is taken at the start, off the rate's grid.
    for (std::size_t i = 1; i < printed.size(); ++i)
        ASSERT_GE(printed[i].time, printed[i - 1].time) << "line " << i;
}

TEST_F(Demo, WithoutTrackersSaysSoAndEndsWithZero) {
    // The 20 s are only a ceiling: runDemo returns as soon as the demo closes its outputs and
    // exits.
    const DemoRun run = runDemo(envFor(""), 20.0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Number of Fenlarks found: 0\n\n\n");
    // No candidate port at all: says where to look.
    EXPECT_EQ(run.err,
              "No Fenlark sensors found\n"
              "No serial port with the tracker's USB ID ffff:0005 is present: check the cable "
              "and whether `lsusb` lists ffff:0005.\n");
}

TEST_F(Demo, HelpPrintsTheUsageAndAWrongArgumentIsRefused) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const DemoRun help = runDemo(envFor(""), 20.0, {flag});
        EXPECT_EQ(help.exitCode, 0);
        // rfind at position 0 checks that the output starts with the usage line.
        EXPECT_EQ(help.out.rfind("usage: tracker_demo [--help]\n", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("QUORVANE_EXTRA_PORTS"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    const DemoRun wrong = runDemo(envFor(""), 20.0, {"--bogus"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err.rfind("tracker_demo: unknown argument '--bogus'\n", 0), 0u) << wrong.err;
}

TEST_F(Demo, UnreadableDeviceListIsReportedNotACrash) {
    std::vector<std::string> env = envFor("");
    // Points the root at a directory that does not exist, so class/tty can't be read.
    env[0] = "QUORVANE_SYSFS_ROOT=" + (sysfs / "missing").string();
    const DemoRun run = runDemo(env, 20.0);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    const std::string expected = "Can't read the list of serial devices in " +
                                 (sysfs / "missing" / "class" / "tty").string() + ": ";
    // The system's reason follows the ": ", so only the text up to it is matched.
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
}

TEST_F(Demo, WithoutTrackersTellsWhyEachPortWasLeftOut) {
    sim::TrackerSim held(still({1, 0, 0, 0}));
    Quorvane::FenlarkIOPosix holder(4096);
    // Opening the simulated port first makes the demo find it held. The holder stays open until
    // the test ends, through the whole run.
    holder.open(held.devicePath(), 115200);
    const DemoRun run = runDemo(envFor(held.devicePath() + ",/dev/nonexistent-tracker"), 20.0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Number of Fenlarks found: 0\n\n\n");
    // The reasons come one per line, in the order the ports were listed.
    EXPECT_EQ(run.err, "No Fenlark sensors found\n" + held.devicePath() +
                           ": in use by another program\n"
                           "/dev/nonexistent-tracker: could not be opened: no such device\n");
}

}  // namespace
