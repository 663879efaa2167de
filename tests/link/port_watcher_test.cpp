// Waiting for ports to come and go: which watcher is chosen, and that every
// kind wakes for what it must (an event, a stop) and for nothing else.
#include "port_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "fd_port_watcher.h"

namespace fs = std::filesystem;
using namespace Quorvane;
using Wake = PortWatcher::Wake;

namespace {

// A generous bound for "promptly": a wait that a stop did not end runs for
// ten minutes, so this only tells a hang from a wake-up.
constexpr auto kHang = std::chrono::seconds(60);

class ControlSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv-udev-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ControlSocket, UdevIsWatchedOnlyWhereItRunsAndIsBuilt) {
    EXPECT_STREQ(createPortWatcher((dir / "control").string())->kind(), "polling");
    std::ofstream(dir / "control").put('\n');
    EXPECT_STREQ(createPortWatcher((dir / "control").string())->kind(),
                 udevMonitorBuilt() ? "udev" : "polling");
}

// A pipe standing in for the monitor's socket; `relevant` is what the drain
// says about what it read.
struct PipeWatcher {
    PipeWatcher() {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        watcher = std::make_unique<FdPortWatcher>(
            fds[0],
            [this] {
                char buf[64];
                while (::read(fds[0], buf, sizeof buf) > 0) ++drains;
                return relevant.load();
            },
            "pipe");
    }
    ~PipeWatcher() {
        watcher.reset();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void event() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void closeWriter() {
        ::close(fds[1]);
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
    std::atomic<bool> relevant{true};
    std::atomic<int> drains{0};
    std::unique_ptr<FdPortWatcher> watcher;
};

TEST(FdPortWatcher, AnEventBeforeOrDuringTheWaitWakesIt) {
    PipeWatcher p;
    p.event();  // before: not lost
    EXPECT_EQ(p.watcher->wait(600000), Wake::Changed);
    EXPECT_EQ(p.drains.load(), 1);
    EXPECT_EQ(p.watcher->wait(0), Wake::TimedOut);  // drained: nothing left

    auto waiting = std::async(std::launch::async, [&] { return p.watcher->wait(600000); });
    p.event();
    ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Wake::Changed);
}

TEST(FdPortWatcher, AnEventThatChangesNoPortDoesNotEndTheWait) {
    PipeWatcher p;
    p.relevant = false;
    p.event();
    EXPECT_EQ(p.watcher->wait(30), Wake::TimedOut);
    EXPECT_EQ(p.drains.load(), 1);
}

// A failed descriptor is reported once, then waits last their timeouts:
// a caller that lists the ports on every wake-up must not spin.
TEST(FdPortWatcher, AFailedDescriptorIsReportedOnceThenIgnored) {
    PipeWatcher p;
    p.closeWriter();
    EXPECT_EQ(p.watcher->wait(600000), Wake::Changed);
    EXPECT_EQ(p.watcher->wait(30), Wake::TimedOut);
    EXPECT_EQ(p.watcher->wait(30), Wake::TimedOut);
}

// Every kind: a stop from another thread ends a long wait, and every later
// wait returns at once; without a stop or an event a wait times out.
TEST(PortWatcherKinds, StopEndsAWaitAndEveryLaterOne) {
    const fs::path control =
        fs::temp_directory_path() / ("qv-udev-stop-" + std::to_string(::getpid()));
    std::ofstream(control).put('\n');
    PipeWatcher pipe;
    struct Case {
        const char* name;
        PortWatcher* watcher;
        bool quiet;  // nothing else can wake it
    };
    std::unique_ptr<PortWatcher> fallback = std::make_unique<TimeoutPortWatcher>();
    std::unique_ptr<PortWatcher> chosen = createPortWatcher(control.string());
    fs::remove(control);
    // The udev monitor may see a real device come or go meanwhile.
    const Case cases[] = {
        {"fallback", fallback.get(), true},
        {chosen->kind(), chosen.get(), chosen.get()->kind() != std::string("udev")},
        {"descriptor", pipe.watcher.get(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Wake idle = c.watcher->wait(20);
        if (c.quiet)
            EXPECT_EQ(idle, Wake::TimedOut);
        else
            EXPECT_NE(idle, Wake::Stopped);
        auto waiting = std::async(std::launch::async, [&] { return c.watcher->wait(600000); });
        c.watcher->stop();
        ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready);
        EXPECT_EQ(waiting.get(), Wake::Stopped);
        EXPECT_EQ(c.watcher->wait(600000), Wake::Stopped);
    }
}

}  // namespace
