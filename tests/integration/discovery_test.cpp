// Device discovery end to end: the exported function against simulated
// trackers on real pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fenlark_io_posix.h"
#include "pty_relay.h"
#include "quorvane.h"
#include "sim_fixture.h"

namespace fs = std::filesystem;
using namespace Quorvane::testing;

namespace {

// A line between the host and a simulated tracker that loses the tracker's
// replies to the first `lost` identification requests, as a host too busy to
// read within the reply window does. The requests still reach the tracker.
// The counters are the relay thread's only.
class LossyLine {
  public:
    // The first callback sees the bytes going to the tracker and spends one loss on each
    // identification request, an escape byte (0x1B) followed by 'I', while losses remain. The
    // second callback is given each chunk of the tracker's reply and returns how many of its
    // leading bytes are lost. Members are destroyed in reverse order, so the relay stops before
    // the counters go away.
    LossyLine(const std::string& devicePath, int lost)
        : toLose_(lost),
          relay_(
              devicePath,
              [this](const std::uint8_t* bytes, std::size_t size) {
                  // previous_ carries over between calls, so a request split across two chunks,
                  // with the escape ending one and 'I' starting the next, still counts.
                  for (std::size_t i = 0; i < size; ++i) {
                      // With lost = 2, the replies to the first two requests are dropped and the
                      // reply to the third gets through.
                      if (previous_ == 0x1B && bytes[i] == 'I' && toLose_ > 0) {
                          --toLose_;
                          dropping_ = true;
                      }
                      previous_ = bytes[i];
                  }
              },
              [this](const std::uint8_t* bytes, std::size_t size) {
                  // Drops bytes up to and including the first newline and then clears dropping_,
                  // so the rest of the chunk passes. A chunk without a newline is lost whole, and
                  // dropping continues into the next chunk.
                  std::size_t lost = 0;
                  while (dropping_ && lost < size) dropping_ = bytes[lost++] != '\n';
                  return lost;
              }) {}

    // The relay's own terminal, which the host opens in place of the device.
    const std::string& path() const { return relay_.path(); }

  private:
    int toLose_;
    std::uint8_t previous_ = 0;
    bool dropping_ = false;  // until the end of the reply being lost
    PtyRelay relay_;         // last: its thread uses the counters
};

// A pseudo-terminal that no tracker serves, set up as another program left it.
struct ForeignPty {
    // If any step fails, slave stays -1; tests check for that before using the port.
    ForeignPty() {
        // Non-blocking and without becoming the controlling terminal, so opening it neither waits
        // nor takes over the test's session.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~ForeignPty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Reads the line settings through the slave side; if the call fails, the result is all zeros.
    termios settings() const {
        termios tio{};
        tcgetattr(slave, &tio);
        return tio;
    }
    int master = -1, slave = -1;
    std::string path;
};

// Waits until `done` holds (the simulator counts commands on its own thread);
// false when it has not after two seconds.
template <typename Done>
bool eventually(Done done) {
    // Polls once a millisecond, up to 2000 times, then checks once more, so a condition that
    // became true during the last sleep still counts.
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Fetches the last discovery's problems into room for 16.
std::vector<FenlarkPortProblem> portProblems() {
    FenlarkPortProblem list[16];
    const int n = fenlarkGetPortProblems(list, 16);
    // A negative count is taken to mean more problems than room, and all 16 entries are kept.
    return n < 0 ? std::vector<FenlarkPortProblem>(list, list + 16)
                 : std::vector<FenlarkPortProblem>(list, list + n);
}

// A scratch folder for links to the simulated trackers.
struct ScratchDir {
    // Named by process id so that concurrent test processes do not share the folder; anything left
    // by an earlier run with the same id is cleared first.
    ScratchDir() : root(fs::temp_directory_path() / ("qv-discovery-" + std::to_string(getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~ScratchDir() { fs::remove_all(root); }
    // A symlink to `target` whose own path is exactly `length` characters.
    std::string linkOfLength(const std::string& target, size_t length) const {
        // A 100-character directory lets the total path reach the wanted length without any single
        // name growing very long.
        const fs::path dir = root / std::string(100, 'd');
        fs::create_directories(dir);
        // The name fills what remains after the directory and its slash; a directory of 140
        // characters and a length of 255 give a 114-character name. length must exceed the
        // directory's length plus one.
        const std::string path =
            dir.string() + "/" + std::string(length - dir.string().size() - 1, 'n');
        fs::create_symlink(target, path);
        return path;
    }
    fs::path root;
};

class Discovery : public ::testing::Test {
  protected:
    // Clears the ports a test listed, so the next test's discovery never sees simulators that are
    // already gone.
    void TearDown() override { unsetenv(Quorvane::kExtraPortsVariable); }

    DeviceInfo list[4];
    // Fills every entry with one byte pattern, so an entry the library never wrote can be
    // recognized afterwards.
    void poison() { std::memset(list, 0x5A, sizeof list); }
};

// The ports are listed as b then a, and the result keeps that order rather than any order of the
// IDs.
TEST_F(Discovery, ListsTrackersInPortOrderWithIdentity) {
    sim::TrackerSim a(simOptions("QVA0001", 1, 4));
    sim::TrackerSim b(simOptions("B", 2, 11));
    listPorts({b.devicePath(), a.devicePath()});
    poison();

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 2);
    const struct {
        const sim::TrackerSim& sim;
        const char* id;
        int major, minor;
    } expected[] = {{b, "B", 2, 11}, {a, "QVA0001", 1, 4}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(list[i].port, expected[i].sim.devicePath().c_str());
        EXPECT_STREQ(list[i].id, expected[i].id);
        // Entries that were filled have their reserved field zeroed.
        EXPECT_EQ(list[i].reserved, 0u);
        EXPECT_EQ(list[i].firmwareMajor, expected[i].major);
        EXPECT_EQ(list[i].firmwareMinor, expected[i].minor);
        // Identification stopped the factory-fresh stream, and it stays stopped.
        EXPECT_FALSE(expected[i].sim.streaming());
    }
    EXPECT_EQ(list[2].reserved, 0x5A5A5A5Au);  // nothing copied past the count
}

// A tracker giving the wrong ID is asked three times and then dropped; a good one needs a single
// request.
TEST_F(Discovery, DeviceFailingIdentificationThreeTimesIsLeftOut) {
    sim::TrackerSim good(simOptions("GOOD"));
    sim::Options badOptions = simOptions("BAD");
    badOptions.faults.wrongId = true;
    sim::TrackerSim bad(badOptions);
    listPorts({bad.devicePath(), good.devicePath()});

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    EXPECT_STREQ(list[0].id, "GOOD");
    EXPECT_EQ(bad.commandCount('I'), 3u);
    EXPECT_EQ(good.commandCount('I'), 1u);
}

// Discovery sends nothing to a port another handle holds open; once that handle closes, the port
// is found.
TEST_F(Discovery, PortHeldByAnotherHandleIsNotListed) {
    sim::TrackerSim held(simOptions("HELD"));
    listPorts({held.devicePath()});
    Quorvane::FenlarkIOPosix holder(4096);
    holder.open(held.devicePath(), 115200);

    EXPECT_EQ(fenlarkGetDeviceList(list, 4), 0);
    EXPECT_EQ(held.commandCount('I'), 0u);

    holder.close();
    EXPECT_EQ(fenlarkGetDeviceList(list, 4), 1);
}

// A list too small for every tracker gives -1 but is still filled as far as it reaches; a null
// list of size zero is accepted.
TEST_F(Discovery, MoreTrackersThanRoomGivesMinusOneAndCopiesWhatFits) {
    sim::TrackerSim a(simOptions("A")), b(simOptions("B"));
    listPorts({a.devicePath(), b.devicePath()});
    poison();

    EXPECT_EQ(fenlarkGetDeviceList(list, 0), -1);
    EXPECT_EQ(list[0].reserved, 0x5A5A5A5Au);
    EXPECT_EQ(fenlarkGetDeviceList(list, 1), -1);
    EXPECT_STREQ(list[0].id, "A");
    EXPECT_EQ(list[1].reserved, 0x5A5A5A5Au);
    EXPECT_EQ(fenlarkGetDeviceList(nullptr, 0), -1);
}

// Problems come back in listing order, one for each port left out; the good tracker has none.
TEST_F(Discovery, TellsWhyEachCandidateWasLeftOut) {
    sim::TrackerSim good(simOptions("GOOD")), held(simOptions("HELD"));
    sim::Options wrong = simOptions("WRONG"), late = simOptions("LATE");
    wrong.faults.wrongId = true;
    // 320 ms is past the identification's deadline, so every attempt times out.
    late.faults.replyDelayMs = 320;  // every reply, the identification's too, beyond its deadline
    sim::TrackerSim foreign(wrong), slow(late);
    Quorvane::FenlarkIOPosix holder(4096);
    holder.open(held.devicePath(), 115200);
    listPorts({"/dev/nonexistent-tracker", "/dev/null", held.devicePath(), foreign.devicePath(),
               slow.devicePath(), good.devicePath()});

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    EXPECT_STREQ(list[0].id, "GOOD");
    const struct {
        std::string port;
        int32_t reason;
        const char* inMessage;
    } expected[] = {
        {"/dev/nonexistent-tracker", FENLARK_PORT_OPEN_FAILED, "no such device"},
        {"/dev/null", FENLARK_PORT_OPEN_FAILED, "not a serial port"},
        {held.devicePath(), FENLARK_PORT_BUSY, "in use by another program"},
        {foreign.devicePath(), FENLARK_PORT_BAD_REPLY, "incorrect ID"},
        {slow.devicePath(), FENLARK_PORT_NO_REPLY, "no complete identification reply"},
    };
    const std::vector<FenlarkPortProblem> problems = portProblems();
    ASSERT_EQ(problems.size(), std::size(expected));
    for (size_t i = 0; i < problems.size(); ++i) {
        SCOPED_TRACE(expected[i].port);
        EXPECT_EQ(problems[i].port, expected[i].port);
        EXPECT_EQ(problems[i].reason, expected[i].reason);
        EXPECT_NE(std::string(problems[i].message).find(expected[i].inMessage), std::string::npos)
            << problems[i].message;
    }
    // The slow tracker counts its requests on its own thread, and they can arrive after discovery
    // has already returned.
    EXPECT_TRUE(eventually([&] { return slow.commandCount('I') >= 3; }));
    EXPECT_EQ(slow.commandCount('I'), 3u);

    // The next discovery's problems replace these.
    listPorts({good.devicePath()});
    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    // A null list of size zero returns just the count, which is 0 because the only listed port
    // succeeded.
    EXPECT_EQ(fenlarkGetPortProblems(nullptr, 0), 0);
}

// The pseudo-terminal is set as another program might leave it: canonical, echoing, seven bits
// with parity, 9600 baud. Discovery must put all of this back after its failed probe.
TEST_F(Discovery, ForeignPortGetsItsLineSettingsBack) {
    ForeignPty port;
    ASSERT_GE(port.slave, 0);
    termios before = port.settings();
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(port.slave, TCSANOW, &before), 0);
    // Read back, so the comparison uses what the driver kept rather than what was requested.
    before = port.settings();
    listPorts({port.path});

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 0);
    const std::vector<FenlarkPortProblem> problems = portProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].reason, FENLARK_PORT_NO_REPLY);
    const termios after = port.settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
}

// Four paths lead to one device: the device itself, a symlink, the same path again, and a detour
// through "..". Only the first is probed, and each of the others is reported as its duplicate.
TEST_F(Discovery, EachDeviceIsListedOnceWhicheverPathsLeadToIt) {
    sim::TrackerSim a(simOptions("A"));
    ScratchDir scratch;
    const std::string link = (scratch.root / "tracker").string();
    fs::create_symlink(a.devicePath(), link);
    const std::string roundabout =
        "/dev/pts/../pts/" + fs::path(a.devicePath()).filename().string();
    listPorts({a.devicePath(), link, a.devicePath(), roundabout});

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    EXPECT_STREQ(list[0].port, a.devicePath().c_str());
    EXPECT_EQ(a.commandCount('I'), 1u);
    const std::vector<FenlarkPortProblem> problems = portProblems();
    ASSERT_EQ(problems.size(), 3u);
    const std::string others[] = {link, a.devicePath(), roundabout};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(problems[i].port, others[i]);
        EXPECT_EQ(problems[i].reason, FENLARK_PORT_DUPLICATE);
        EXPECT_EQ(std::string(problems[i].message), "the same device as " + a.devicePath());
    }
}

// A 255-character path fits in the list; a 256-character one is reported, cut to 255 characters
// with its real length in the message, and is never opened.
TEST_F(Discovery, PathsLongerThanTheListHoldsAreLeftOutUnopened) {
    sim::TrackerSim fits(simOptions("FITS")), tooLong(simOptions("LONG"));
    ScratchDir scratch;
    const std::string longest = scratch.linkOfLength(fits.devicePath(), 255);
    const std::string over = scratch.linkOfLength(tooLong.devicePath(), 256);
    listPorts({over, longest});

    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    // Compared as std::string, so the check covers the full length.
    EXPECT_EQ(list[0].port, longest);  // whole: it opens by this name
    EXPECT_STREQ(list[0].id, "FITS");
    EXPECT_EQ(tooLong.commandCount('I'), 0u);
    const std::vector<FenlarkPortProblem> problems = portProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].reason, FENLARK_PORT_PATH_TOO_LONG);
    EXPECT_EQ(problems[0].port, over.substr(0, 255));
    EXPECT_NE(std::string(problems[0].message).find("256 characters"), std::string::npos)
        << problems[0].message;
}

// Losing one reply, open succeeds on its second request; losing two, it fails with -1. Either way
// exactly two requests are sent.
TEST(BusyHost, OpenGivesADeviceThatMissedItsReplyWindowASecondAttempt) {
    const struct {
        int lost;
        int result;
    } cases[] = {{1, 0}, {2, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        sim::TrackerSim device(simOptions("SLOW"));
        LossyLine line(device.devicePath(), c.lost);
        VirtualFenlark* tracker = fenlarkCreate(10);
        EXPECT_EQ(fenlarkOpen(tracker, nullptr, line.path().c_str()), c.result);
        EXPECT_TRUE(eventually([&] { return device.commandCount('I') >= 2; }));
        EXPECT_EQ(device.commandCount('I'), 2u);
        if (c.result == 0) {
            char id[8];
            fenlarkGetID(tracker, id);
            EXPECT_STREQ(id, "SLOW");
        }
        fenlarkDestroy(tracker);
    }
}

// Discovery allows more attempts than open, so two lost replies still leave the tracker listed.
// This test is outside the fixture, so it clears the variable itself.
TEST(BusyHost, DiscoveryKeepsATrackerThatMissedTwoReplyWindows) {
    sim::TrackerSim device(simOptions("SLOW"));
    LossyLine line(device.devicePath(), 2);
    listPorts({line.path()});
    DeviceInfo info[1];
    EXPECT_EQ(fenlarkGetDeviceList(info, 1), 1);
    EXPECT_STREQ(info[0].id, "SLOW");
    EXPECT_EQ(fenlarkGetPortProblems(nullptr, 0), 0);
    unsetenv(Quorvane::kExtraPortsVariable);
}

// The missing device and /dev/null are passed over, and the tracker listed after them is still
// found.
TEST_F(Discovery, MissingOrForeignPortsAreSkipped) {
    sim::TrackerSim a(simOptions("A"));
    listPorts({"/dev/nonexistent-tracker", "/dev/null", a.devicePath()});
    ASSERT_EQ(fenlarkGetDeviceList(list, 4), 1);
    EXPECT_STREQ(list[0].id, "A");
}

}  // namespace
