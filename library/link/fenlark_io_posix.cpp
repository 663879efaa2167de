#include "fenlark_io_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tty_discovery.h"

namespace Quorvane {
namespace {

// How long close() waits for written bytes to leave. A peer that never reads
// (a pseudo-terminal nobody serves) must not hang the caller.
constexpr int kDrainTimeoutMs = 100;
// How long write() waits for room in a full transmit queue.
constexpr int kWriteTimeoutMs = 50;

// The package installs the udev rule, which takes effect for a tracker
// plugged in after it; a source build has to copy it by hand.
constexpr const char* kPermissionHint =
    "permission denied: re-plug the tracker once the udev rule 70-quorvane-tracker.rules is "
    "in place (the package installs it; from source, copy resources/udev/ to "
    "/etc/udev/rules.d/), or join the dialout group and log in again";
constexpr const char* kBusyHint = "in use by another program";

bool baudConstant(int baud, speed_t* out) {
    switch (baud) {
        case 9600:
            *out = B9600;
            return true;
        case 19200:
            *out = B19200;
            return true;
        case 38400:
            *out = B38400;
            return true;
        case 57600:
            *out = B57600;
            return true;
        case 115200:
            *out = B115200;
            return true;
        case 230400:
            *out = B230400;
            return true;
        case 460800:
            *out = B460800;
            return true;
        case 921600:
            *out = B921600;
            return true;
        default:
            return false;
    }
}

// Line settings: raw bytes, 8 data bits, no parity, two stop bits, no
// hardware or software flow control. VMIN 1 with VTIME 0: on the
// non-blocking descriptor an empty line reads as EAGAIN, so that a read of 0
// bytes means a hang-up (with VMIN 0 every empty read would return 0 and need
// a poll to tell the two apart).
bool configureLine(int fd, int baud) {
    speed_t speed;
    if (!baudConstant(baud, &speed)) return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Waits until the transmit queue is empty or the timeout passes; false when
// bytes are still queued at the end.
bool drainOutput(int fd) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
    int pending = 0;
    while (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        sleepMs(1);
    }
    return true;
}

// poll() results that mean the line is gone for good.
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// Errors of read() and write() on a tty whose device went away.
bool deviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

// Whether the line reports a hang-up now (does not wait).
bool lineHungUp(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & kHangUpEvents) != 0;
}

}  // namespace

std::string openFailureMessage(const std::string& path, int error) {
    std::string message = "Could not open device " + path;
    if (error == EACCES || error == EPERM) message += " (" + std::string(kPermissionHint) + ")";
    return message;
}

PortOpenError openFailure(const std::string& path, int error) {
    using Cause = PortOpenError::Cause;
    const std::string message = openFailureMessage(path, error);
    switch (error) {
        case EACCES:
        case EPERM:
            return PortOpenError(message, Cause::Permission, kPermissionHint, path);
        case EBUSY:
        case EWOULDBLOCK:
            return PortOpenError(message, Cause::Busy, kBusyHint, path);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortOpenError(message, Cause::Failed, "no such device", path);
        case ENOTTY:
            return PortOpenError(message, Cause::Failed, "not a serial port", path);
        default:
            return PortOpenError(message, Cause::Failed, std::strerror(error), path);
    }
}

std::string resolvedPortPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::unique_ptr<FenlarkIO> createPlatformIO(int capacity) {
    return std::make_unique<FenlarkIOPosix>(capacity);
}

FenlarkIOPosix::FenlarkIOPosix(int capacity) : FenlarkIOPosix(capacity, sysfsRoot()) {}

FenlarkIOPosix::FenlarkIOPosix(int capacity, const std::string& sysfsRoot)
    : BufferedFenlarkIO(capacity) {
    ports = enumerateTrackerPorts(sysfsRoot);
}

// A copy never shares the device descriptor: it starts unopened.
FenlarkIOPosix::FenlarkIOPosix(const FenlarkIOPosix& other) : BufferedFenlarkIO(other) {}

FenlarkIOPosix& FenlarkIOPosix::operator=(const FenlarkIOPosix& other) {
    BufferedFenlarkIO::operator=(other);
    return *this;
}

FenlarkIOPosix::~FenlarkIOPosix() {
    close();
}

bool FenlarkIOPosix::open(const std::string& path, int baud) {
    if (fd_ >= 0) close();

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw openFailure(path, errno);
    // TIOCEXCL refuses further opens, but not root's; the advisory lock
    // refuses every other handle that follows the same rule.
    auto saved = std::make_unique<termios>();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0 ||
        tcgetattr(fd, saved.get()) != 0) {
        const int error = errno;
        ::close(fd);
        throw openFailure(path, error);
    }
    if (!configureLine(fd, baud)) {
        ::close(fd);
        throw PortOpenError("Could not open device " + path, PortOpenError::Cause::Failed,
                            "line settings refused (" + std::to_string(baud) + " baud)", path);
    }
    // Drop DTR and RTS; pseudo-terminals have no modem lines, so a failure
    // here is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    tcflush(fd, TCIOFLUSH);

    fd_ = fd;
    // 8 data bits, 2 stop bits and the start bit: 11 bits a byte.
    byteNs_ = 11'000'000'000LL / baud;
    savedSettings_ = std::move(saved);
    currentPath = path;
    setState(State::Open);
    return true;
}

bool FenlarkIOPosix::close() {
    currentPath.clear();
    setState(State::Closed);
    if (fd_ < 0) return false;
    drainOutput(fd_);
    unsigned char scratch[1024];
    while (::read(fd_, scratch, sizeof scratch) > 0) {
    }
    // Whatever the device turned out to be, it gets back the line settings
    // it had: a port that is not a tracker must not be left raw at our speed.
    if (savedSettings_) (void)tcsetattr(fd_, TCSANOW, savedSettings_.get());
    savedSettings_.reset();
    // Lift the exclusive flag: it belongs to the tty, not to this descriptor,
    // and would otherwise outlive us while another process holds the tty.
    (void)ioctl(fd_, TIOCNXCL);
    const bool closed = ::close(fd_) == 0;  // also releases the flock
    fd_ = -1;
    return closed;
}

bool FenlarkIOPosix::isOpen() {
    return fd_ >= 0;
}

int FenlarkIOPosix::readDevice(unsigned char* into, int max) {
    ssize_t got;
    do {
        got = ::read(fd_, into, static_cast<size_t>(max));
    } while (got < 0 && errno == EINTR);
    if (got > 0) return static_cast<int>(got);
    // An empty line reads as EAGAIN (VMIN is 1). A hung-up one reads as 0 or
    // fails for good; a pseudo-terminal whose other side closed may read 0
    // before poll() reports it, hence the check.
    if (got == 0 ? lineHungUp(fd_) : deviceGone(errno)) markHungUp();
    return 0;
}

bool FenlarkIOPosix::writeDevice(const unsigned char* bytes, int length) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (deviceGone(errno)) markHungUp();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd pfd{fd_, POLLOUT, 0};
        (void)poll(&pfd, 1, 5);
    }
    return true;
}

void FenlarkIOPosix::purgeDevice() {
    // Bytes we wrote are a command on its way (the stream's stop byte just
    // before a clear): let them leave before the queues are flushed, or a
    // slow line would swallow the command. The wait is bounded. Once the
    // queue is empty only the input is flushed: on a pseudo-terminal, flushing
    // the output also discards what the other side has not read yet.
    const bool drained = drainOutput(fd_);
    tcflush(fd_, drained ? TCIFLUSH : TCIOFLUSH);
}

int FenlarkIOPosix::queuedBytes() const {
    int queued = 0;
    return ioctl(fd_, FIONREAD, &queued) == 0 ? queued : -1;
}

bool FenlarkIOPosix::waitDevice(int timeoutMs, int minBytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const auto nsLeft = [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now())
            .count();
    };
    for (bool again = false;; again = true) {
        // After a round the bytes are most often all in: count them first.
        // A count that fails is left to poll(), which tells a hang-up.
        if (again && queuedBytes() >= minBytes) return true;
        // Returns at once while bytes are queued (VMIN is 1); otherwise it
        // sleeps until the first byte comes.
        const long long leftNs = nsLeft();
        pollfd pfd{fd_, POLLIN, 0};
        const int ready =
            poll(&pfd, 1, leftNs > 0 ? static_cast<int>((leftNs + 999'999) / 1'000'000) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && (pfd.revents & kHangUpEvents)) {
            // An unplugged tracker reports POLLIN together with the hang-up,
            // but reads return nothing: treating it as data would spin.
            markHungUp();
            return false;
        }
        if (ready <= 0 || !(pfd.revents & POLLIN)) return false;
        const auto woken = Clock::now();
        const int queued = queuedBytes();
        if (queued < 0) {
            // A line that went away between the two calls.
            if (!deviceGone(errno)) return true;  // the caller's read tells
            markHungUp();
            return false;
        }
        if (queued >= minBytes) return true;
        // Part of what is waited for is in, and the rest follows at the line's
        // pace: sleep until its last byte is due instead of waking for every
        // piece the driver hands on (a USB adapter about every millisecond),
        // so that a stream packet costs two wake-ups, not one per piece. The
        // time counts from the wake-up that the first piece caused, so that
        // this round's own work does not delay the packet's time stamp.
        if (nsLeft() <= 0) return false;
        const auto due =
            std::min(woken + std::chrono::nanoseconds(byteNs_ * (minBytes - queued)), deadline);
        if (due <= Clock::now()) continue;  // due already: count again
        const auto dueNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        const timespec at{static_cast<time_t>(dueNs / 1'000'000'000),
                          static_cast<long>(dueNs % 1'000'000'000)};
        // steady_clock is CLOCK_MONOTONIC; a signal only ends the round early.
        (void)clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
}

}  // namespace Quorvane
