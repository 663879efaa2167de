// The reason codes and messages kept beside the exceptions: what fenlarkOpen
// and the commands record on the handle, and what calls without a handle
// record for the thread.
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tracker_fixture.h"

namespace {

using namespace Quorvane::testing;
using Quorvane::kSysfsRootVariable;

struct LastError {
    int code;
    std::string message;
};

// Pre-filling the buffer with 'x' means the string only comes out right if fenlarkGetLastError
// writes its own terminator; a leftover zero cannot stand in for one.
LastError lastError(VirtualFenlark* handle) {
    char text[512];
    std::memset(text, 'x', sizeof text);
    const int code = fenlarkGetLastError(handle, text, sizeof text);
    // The std::string is built up to the first NUL, so the message is whatever the call wrote
    // before its terminator.
    return {code, text};
}

// A pseudo-terminal that nobody answers on; closes both ends at the end.
struct SilentPty {
    // Only the slave's name is kept in path for fenlarkOpen; nothing ever writes on master, so an
    // open there waits for a reply that never comes.
    SilentPty() {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path = name;
    }
    ~SilentPty() {
        ::close(slave);
        ::close(master);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

// A temporary folder with an empty class/tty: discovery finds no port there.
struct EmptySysfs {
    // mkdtemp replaces the XXXXXX in pattern in place, so root is a fresh folder each run, holding
    // only an empty class/tty.
    EmptySysfs() {
        char pattern[] = "/tmp/quorvane-sysfs-XXXXXX";
        root = ::mkdtemp(pattern);
        ::mkdir((root + "/class").c_str(), 0755);
        ::mkdir((root + "/class/tty").c_str(), 0755);
        const char* old = std::getenv(kSysfsRootVariable);
        // hadOld tells an unset variable from one set to an empty string, so the destructor
        // restores exactly what was there.
        hadOld = old != nullptr;
        if (old) oldValue = old;
        ::setenv(kSysfsRootVariable, root.c_str(), 1);
    }
    // The environment is restored first; rmdir removes only empty folders, so the innermost goes
    // first.
    ~EmptySysfs() {
        if (hadOld)
            ::setenv(kSysfsRootVariable, oldValue.c_str(), 1);
        else
            ::unsetenv(kSysfsRootVariable);
        ::rmdir((root + "/class/tty").c_str());
        ::rmdir((root + "/class").c_str());
        ::rmdir(root.c_str());
    }
    std::string root;
    bool hadOld = false;
    std::string oldValue;
};

TEST(LastError, AFailedOpenSaysWhyAndNamesThePort) {
    SilentPty silent;
    const std::string regularFile = ::testing::TempDir() + "quorvane_not_a_port";
    // The temporary ofstream writes and closes at the end of the statement, so the file exists
    // before any open.
    std::ofstream(regularFile) << "plain file\n";
    const struct {
        const char* name;
        std::string path;
        int code;
        const char* says;
    } cases[] = {
        {"missing path", "/dev/quorvane-no-such-port", FENLARK_ERROR_NOT_FOUND, "no such device"},
        {"not a serial port", regularFile, FENLARK_ERROR_IO, "not a serial port"},
        {"nothing answers", silent.path, FENLARK_ERROR_NO_REPLY, "no reply on "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Handle for each case, so no earlier case's record can make a check pass.
        Handle tracker;
        EXPECT_EQ(fenlarkOpen(tracker, nullptr, c.path.c_str()), -1);
        const LastError e = lastError(tracker);
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(c.path), std::string::npos) << e.message;
        EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
    }
    std::remove(regularFile.c_str());
}

// The first handle keeps the port, so the second open must fail with exactly the busy message.
TEST(LastError, APortHeldByAnotherHandleIsBusyAndASuccessClearsTheError) {
    sim::TrackerSim device(simOptions("BUSY01"));
    Handle first, second;
    ASSERT_EQ(openTracker(first, nullptr, device.devicePath()), 0);
    EXPECT_EQ(fenlarkOpen(second, nullptr, device.devicePath().c_str()), -1);
    const LastError busy = lastError(second);
    EXPECT_EQ(busy.code, FENLARK_ERROR_BUSY);
    EXPECT_EQ(busy.message, device.devicePath() + ": in use by another program");
    // The first handle's own record is untouched by the second's failure.
    EXPECT_EQ(lastError(first).code, FENLARK_OK);

    fenlarkClose(first);
    // Once the port is free, the same handle that held BUSY opens and reads OK: a success clears
    // the earlier reason.
    ASSERT_EQ(openTracker(second, nullptr, device.devicePath()), 0);
    EXPECT_EQ(lastError(second).code, FENLARK_OK);
}

// On a handle never opened, a command both throws and records NOT_OPEN.
TEST(LastError, CommandsRecordNotOpenAndStartedOnTheHandle) {
    Handle tracker;
    EXPECT_THROW(fenlarkSaveSettings(tracker), std::runtime_error);
    LastError e = lastError(tracker);
    EXPECT_EQ(e.code, FENLARK_ERROR_NOT_OPEN);
    EXPECT_EQ(e.message, "No Fenlarker open");

    sim::TrackerSim device(simOptions("CMD001"));
    ASSERT_EQ(openTracker(tracker, nullptr, device.devicePath()), 0);
    fenlarkStart(tracker);
    // Started streaming, the same command is refused with STARTED, and the message must mention
    // stopping.
    EXPECT_THROW(fenlarkSaveSettings(tracker), std::runtime_error);
    e = lastError(tracker);
    EXPECT_EQ(e.code, FENLARK_ERROR_STARTED);
    EXPECT_NE(e.message.find("stop it"), std::string::npos) << e.message;
    fenlarkStop(tracker);
}

TEST(LastError, OpeningTheFirstTrackerWithNoCandidateSaysSoAndHowToLook) {
    EmptySysfs sysfs;
    // listPorts({}) empties the extra port list, so with the empty sysfs there is no candidate at
    // all.
    listPorts({});
    Handle tracker;
    EXPECT_EQ(fenlarkOpen(tracker, nullptr, nullptr), -1);
    const LastError e = lastError(tracker);
    EXPECT_EQ(e.code, FENLARK_ERROR_NOT_FOUND);
    EXPECT_NE(e.message.find("ffff:0005"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("QUORVANE_EXTRA_PORTS"), std::string::npos) << e.message;

    // With a candidate that fails, the reason is that candidate's.
    listPorts({"/dev/quorvane-no-such-port"});
    // Here the test expects IO, not NOT_FOUND, and the message names the failed candidate.
    EXPECT_EQ(fenlarkOpen(tracker, nullptr, nullptr), -1);
    const LastError named = lastError(tracker);
    EXPECT_EQ(named.code, FENLARK_ERROR_IO);
    EXPECT_NE(named.message.find("/dev/quorvane-no-such-port"), std::string::npos) << named.message;
    // Emptied again so later tests do not find this candidate.
    listPorts({});
}

TEST(LastError, CallsWithoutAHandleRecordForTheirThreadOnly) {
    // A null handle has no record of its own, so the reason goes to the calling thread.
    EXPECT_EQ(fenlarkOpen(nullptr, nullptr, nullptr), -1);
    char text[64];
    EXPECT_EQ(fenlarkGetThreadError(text, sizeof text), FENLARK_ERROR_BAD_ARGUMENT);
    EXPECT_NE(std::string(text).find("null tracker handle"), std::string::npos) << text;
    // A null handle reads the thread's record too; another thread has its own.
    EXPECT_EQ(fenlarkGetLastError(nullptr, nullptr, 0), FENLARK_ERROR_BAD_ARGUMENT);
    int other = -1;
    // A new thread starts with its own clean record, untouched by this thread's BAD_ARGUMENT.
    std::thread([&] { other = fenlarkGetThreadError(nullptr, 0); }).join();
    EXPECT_EQ(other, FENLARK_OK);

    // Messages are cut to the buffer and always terminated.
    char tiny[5];
    // Five bytes hold four characters and the terminator, so the message is cut to its first four.
    fenlarkGetThreadError(tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "fenl");

    // A successful call without a handle clears the thread's record.
    VirtualFenlark* created = fenlarkCreate(4);
    EXPECT_EQ(fenlarkGetThreadError(nullptr, 0), FENLARK_OK);
    fenlarkDestroy(created);
    EXPECT_STREQ(fenlarkErrorName(12345), "unknown error");
}

// Access denied to an unprivileged user: a child process drops root (the
// tests run as root) and opens a terminal only root may use.
TEST(LastError, PermissionDeniedSaysWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    SilentPty locked;
    // Owned by root with mode 0600, the terminal can be opened by no one but root.
    ASSERT_EQ(::chown(locked.path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.path.c_str(), 0600), 0);
    // The child reports through a pipe, since test assertions made in a forked process would not
    // reach the parent.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const gid_t nobody = 65534;
        // Supplementary groups go first and the gid before the uid, since after setuid the process
        // may no longer change its groups; exit code 100 means the drop failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(100);
        // The child leaves with _exit: 0 when the open failed as expected, 101 when it succeeded.
        VirtualFenlark* tracker = fenlarkCreate(4);
        const int result = fenlarkOpen(tracker, nullptr, locked.path.c_str());
        char text[512];
        const int code = fenlarkGetLastError(tracker, text, sizeof text);
        const std::string line = std::to_string(code) + " " + text;
        (void)!::write(pipeFds[1], line.data(), line.size());
        ::_exit(result == -1 ? 0 : 101);
    }
    ::close(pipeFds[1]);
    std::string reported;
    char chunk[256];
    // The read loop ends at end of file, which comes only after the child has exited and the
    // parent has closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) reported.append(chunk, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the open did not fail as it should: " << reported;
    // rfind from position 0 is a prefix check: the line must begin with the permission code and a
    // space.
    EXPECT_EQ(reported.rfind(std::to_string(FENLARK_ERROR_PERMISSION) + " ", 0), 0u) << reported;
    EXPECT_NE(reported.find("permission denied on " + locked.path), std::string::npos) << reported;
    // The message must also point to the dialout group, as the advice on what to do.
    EXPECT_NE(reported.find("dialout"), std::string::npos) << reported;
}

}  // namespace
