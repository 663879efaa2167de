// The udev monitor behind a PortWatcher: tty devices added or removed, as
// udev announces them once its rules have run (so the device node is ready).
#pragma once

#include <memory>

#include "port_watcher.h"

namespace Quorvane {

// Null when the monitor can't be set up.
std::unique_ptr<PortWatcher> createUdevPortWatcher();

}  // namespace Quorvane
