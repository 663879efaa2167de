#include "fd_port_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

namespace Quorvane {

FdPortWatcher::FdPortWatcher(int fd, std::function<bool()> drain, const char* kind)
    : fd_(fd),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      drain_(std::move(drain)),
      kind_(kind) {
    if (stopFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

FdPortWatcher::~FdPortWatcher() {
    ::close(stopFd_);
}

void FdPortWatcher::stop() {
    // The counter stays nonzero (nobody reads it), so every later wait
    // returns at once too.
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(stopFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

PortWatcher::Wake FdPortWatcher::wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = ::poll(fds, broken_ ? 1 : 2, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Nothing to wait with: a plain sleep keeps the caller's rounds
            // apart (a stop then waits out at most this one).
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
            return Wake::TimedOut;
        }
        if (fds[0].revents) return Wake::Stopped;
        if (!broken_ && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            // A failed descriptor would be ready for ever: from here on the
            // waits last their timeouts, as without udev.
            broken_ = true;
            return Wake::Changed;
        }
        if (!broken_ && (fds[1].revents & POLLIN) && drain_()) return Wake::Changed;
        if (ready == 0 && left <= 0) return Wake::TimedOut;
    }
}

}  // namespace Quorvane
