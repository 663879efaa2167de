// A PortWatcher around a descriptor that becomes readable when ports may
// have changed (the udev monitor's socket); an eventfd ends its waits.
#pragma once

#include <functional>

#include "port_watcher.h"

namespace Quorvane {

class FdPortWatcher : public PortWatcher {
  public:
    // `drain` reads what is pending on `fd` and tells whether any of it may
    // change the set of ports; it must not block. The descriptor stays the
    // caller's. Raises std::system_error when no eventfd can be made.
    FdPortWatcher(int fd, std::function<bool()> drain, const char* kind);
    ~FdPortWatcher() override;
    FdPortWatcher(const FdPortWatcher&) = delete;
    FdPortWatcher& operator=(const FdPortWatcher&) = delete;

    Wake wait(int timeoutMs) override;
    void stop() override;
    const char* kind() const override { return kind_; }

  private:
    int fd_;
    int stopFd_;
    std::function<bool()> drain_;
    const char* kind_;
    bool broken_ = false;  // the descriptor failed: waits last their timeouts
};

}  // namespace Quorvane
