// Waiting for serial ports to come and go: a search for a tracker sleeps in
// a PortWatcher between its rounds. Where udev runs (Linux), a tty added or
// removed ends the wait at once; elsewhere (containers, machines without
// udev, Windows) the wait simply lasts its timeout, and the caller lists the
// ports again anyway.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Quorvane {

// udev's control socket: present while the udev daemon runs. libudev's
// monitor receives nothing without it.
constexpr const char* kUdevControlPath = "/run/udev/control";

class PortWatcher {
  public:
    enum class Wake { Changed, TimedOut, Stopped };

    virtual ~PortWatcher() = default;
    // Blocks until the set of tty devices may have changed (Changed), the
    // timeout passes (TimedOut) or stop was called (Stopped). Events that
    // happened since the watcher was made or the last wait are not lost.
    // One thread waits at a time.
    virtual Wake wait(int timeoutMs) = 0;
    // Ends a wait in progress and makes every later one return Stopped at
    // once. Any thread; does not block.
    virtual void stop() = 0;
    // "udev" or "polling": how changes are noticed.
    virtual const char* kind() const = 0;
};

// The fallback: notices nothing, so every wait lasts its timeout unless
// stopped.
class TimeoutPortWatcher : public PortWatcher {
  public:
    Wake wait(int timeoutMs) override;
    void stop() override;
    const char* kind() const override { return "polling"; }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stopped_ = false;  // guarded by mutex_
};

// Whether this build has the udev monitor (libudev was found).
bool udevMonitorBuilt();

// The udev monitor when it is built, `udevControl` exists (udev runs) and
// the monitor can be set up; otherwise the fallback. Never raises for lack of
// udev.
std::unique_ptr<PortWatcher> createPortWatcher(const std::string& udevControl = kUdevControlPath);

}  // namespace Quorvane
