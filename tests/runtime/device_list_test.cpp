// Why discovery leaves a port out: the reason codes and messages that reach
// fenlarkGetPortProblems, and how long they are kept.
#include "device_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "fake_io.h"
#include "fenlark_io_posix.h"

using namespace Quorvane;
using Quorvane::testing::FakeIO;

namespace {

// Each case rethrows a prepared failure and checks the reason code attemptProblem gives it and a
// phrase its message must hold; the "lock held" case passes EWOULDBLOCK and expects the same busy
// reason as EBUSY.
TEST(PortProblem, EachFailureGetsItsReasonAndAMessageToActOn) {
    const std::string port = "/dev/ttyACM0";
    const struct {
        const char* name;
        std::exception_ptr failure;
        int32_t reason;
        const char* inMessage;
    } cases[] = {
        {"EACCES", std::make_exception_ptr(openFailure(port, EACCES)), FENLARK_PORT_PERMISSION,
         "70-quorvane-tracker.rules"},
        {"EPERM", std::make_exception_ptr(openFailure(port, EPERM)), FENLARK_PORT_PERMISSION,
         "70-quorvane-tracker.rules"},
        {"EBUSY", std::make_exception_ptr(openFailure(port, EBUSY)), FENLARK_PORT_BUSY,
         "in use by another program"},
        {"lock held", std::make_exception_ptr(openFailure(port, EWOULDBLOCK)), FENLARK_PORT_BUSY,
         "in use by another program"},
        {"ENOENT", std::make_exception_ptr(openFailure(port, ENOENT)), FENLARK_PORT_OPEN_FAILED,
         "no such device"},
        {"ENOTTY", std::make_exception_ptr(openFailure(port, ENOTTY)), FENLARK_PORT_OPEN_FAILED,
         "not a serial port"},
        {"silent device",
         std::make_exception_ptr(
             std::runtime_error("FenlarkIMU:  No device found, no ID received")),
         FENLARK_PORT_NO_REPLY, "no complete identification reply"},
        {"foreign reply",
         std::make_exception_ptr(std::runtime_error("FenlarkIMU:  No device found, incorrect ID")),
         FENLARK_PORT_BAD_REPLY, "incorrect ID"},
        {"refused command",
         std::make_exception_ptr(std::runtime_error("FenlarkIMU: Write command failed")),
         FENLARK_PORT_BAD_REPLY, "Write command failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Rethrowing hands attemptProblem a std::exception reference, as a real catch site
            // would, whether the failure is an openFailure or a plain runtime_error.
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            const FenlarkPortProblem p = attemptProblem(port, e);
            EXPECT_STREQ(p.port, port.c_str());
            EXPECT_EQ(p.reason, c.reason);
            // Only the phrase is required, so the wording around it can change without breaking
            // this test.
            EXPECT_NE(std::string(p.message).find(c.inMessage), std::string::npos) << p.message;
            // The record names the port; the sentence does not repeat it.
            EXPECT_EQ(std::string(p.message).find(port), std::string::npos) << p.message;
        }
    }
    // The exception itself keeps the message every caller has always seen.
    EXPECT_EQ(std::string(openFailure(port, EBUSY).what()), "Could not open device " + port);
}

TEST(PortProblem, TextsThatDoNotFitAreCutAndTerminated) {
    // Both the 300-character port and the 400-character message are longer than the record's fixed
    // arrays.
    const FenlarkPortProblem p =
        portProblem(std::string(300, 'p'), FENLARK_PORT_PATH_TOO_LONG, std::string(400, 'm'));
    // A field of N bytes keeps N - 1 characters, because its last byte holds the terminating null.
    EXPECT_EQ(std::string(p.port), std::string(sizeof p.port - 1, 'p'));
    EXPECT_EQ(std::string(p.message), std::string(sizeof p.message - 1, 'm'));
}

// Every port refuses to open, as when another program holds them all.
class BusyPorts : public FakeIO {
  public:
    explicit BusyPorts(std::vector<std::string> paths) { ports = std::move(paths); }
    // Throwing on every open, rather than returning false, sends each attempt down the exception
    // path a busy port takes; opens counts the attempts.
    bool open(const std::string& path, int) override {
        ++opens;
        throw openFailure(path, EBUSY);
    }
    int opens = 0;
};

TEST(PortProblems, AreThoseOfTheLastDiscoveryWithTheListsCountConvention) {
    const auto busy = [] {
        return std::make_unique<BusyPorts>(std::vector<std::string>{"/dev/a", "/dev/b"});
    };
    // Discovery over two busy ports finds no device and returns 0, but keeps one problem per port
    // for getPortProblems.
    EXPECT_EQ(getDeviceList(nullptr, 0, busy), 0);

    FenlarkPortProblem problems[3] = {};
    // This sentinel sits past maxCount and shows that the copy stops at the count asked for.
    problems[1].reason = -7;
    // With room for 1 of 2 problems, the first is copied and -1 is returned; a null array with
    // zero room also gives -1.
    EXPECT_EQ(getPortProblems(problems, 1), -1);
    EXPECT_STREQ(problems[0].port, "/dev/a");
    EXPECT_EQ(problems[0].reason, FENLARK_PORT_BUSY);
    EXPECT_EQ(problems[1].reason, -7) << "copied past maxCount";
    EXPECT_EQ(getPortProblems(nullptr, 0), -1);
    // With room for 3, both problems are copied and the real count, 2, is returned.
    ASSERT_EQ(getPortProblems(problems, 3), 2);
    EXPECT_STREQ(problems[1].port, "/dev/b");

    // A discovery that raises leaves no stale problems behind.
    const auto unreadable = []() -> std::unique_ptr<FenlarkIO> {
        throw std::runtime_error("Can't read the list of serial devices in /x/class/tty: gone");
    };
    // The throwing IO factory makes getDeviceList fail with a non-empty error, and the problems of
    // the earlier discovery are cleared, so the next query reports 0.
    EXPECT_NE(Quorvane::testing::errorOf([&] { getDeviceList(nullptr, 0, unreadable); }), "");
    EXPECT_EQ(getPortProblems(problems, 3), 0);
}

TEST(PortProblems, EveryAttemptIsMadeBeforeAPortIsGivenUp) {
    BusyPorts io({"/dev/a"});
    const Discovery found = probeDevices(io);
    EXPECT_TRUE(found.devices.empty());
    ASSERT_EQ(found.problems.size(), 1u);
    // The busy open is tried kIdentifyAttempts times before the port's single problem is recorded.
    EXPECT_EQ(io.opens, kIdentifyAttempts);
}

}  // namespace
