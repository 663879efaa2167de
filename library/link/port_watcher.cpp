#include "port_watcher.h"

#include <chrono>

#ifdef QUORVANE_HAVE_UDEV
#include <unistd.h>

#include "udev_port_watcher.h"
#endif

namespace Quorvane {

PortWatcher::Wake TimeoutPortWatcher::wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const bool stopped =
        cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                       [this] { return stopped_; });
    return stopped ? Wake::Stopped : Wake::TimedOut;
}

void TimeoutPortWatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cond_.notify_all();
}

bool udevMonitorBuilt() {
#ifdef QUORVANE_HAVE_UDEV
    return true;
#else
    return false;
#endif
}

std::unique_ptr<PortWatcher> createPortWatcher(const std::string& udevControl) {
#ifdef QUORVANE_HAVE_UDEV
    // Without the daemon no event would ever come (libudev itself turns the
    // monitor off then), and a watcher that waits for nothing is the fallback.
    if (::access(udevControl.c_str(), F_OK) == 0) {
        if (std::unique_ptr<PortWatcher> udev = createUdevPortWatcher()) return udev;
    }
#else
    (void)udevControl;
#endif
    return std::make_unique<TimeoutPortWatcher>();
}

}  // namespace Quorvane
