#include "udev_port_watcher.h"

#include <libudev.h>

#include <cstring>
#include <exception>

#include "fd_port_watcher.h"

namespace Quorvane {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

class UdevPortWatcher : public PortWatcher {
  public:
    UdevPortWatcher(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)),
          monitor_(std::move(monitor)),
          waiter_(
              udev_monitor_get_fd(monitor_.get()), [this] { return drain(); }, "udev") {}

    Wake wait(int timeoutMs) override { return waiter_.wait(timeoutMs); }
    void stop() override { waiter_.stop(); }
    const char* kind() const override { return "udev"; }

  private:
    // Reads every pending event (the socket does not block); a port came or
    // went when one of them adds or removes a device ("change" and "bind"
    // don't).
    bool drain() {
        bool changed = false;
        while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
            const char* action = udev_device_get_action(device.get());
            if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                changed = true;
        }
        return changed;
    }

    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
    FdPortWatcher waiter_;
};

}  // namespace

std::unique_ptr<PortWatcher> createUdevPortWatcher() {
    UdevPtr<udev> context{udev_new()};
    if (!context) return nullptr;
    // "udev", not "kernel": the event comes after udev's rules have set the
    // node's permissions, so an open right away is not refused.
    UdevPtr<udev_monitor> monitor{udev_monitor_new_from_netlink(context.get(), "udev")};
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0 || udev_monitor_get_fd(monitor.get()) < 0)
        return nullptr;
    try {
        return std::make_unique<UdevPortWatcher>(std::move(context), std::move(monitor));
    } catch (const std::exception&) {
        return nullptr;  // no eventfd to stop it with
    }
}

}  // namespace Quorvane
