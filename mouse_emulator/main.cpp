/*
 * Entry point of the mouse emulator. When help is asked for, it prints the usage text and exits.
 * Otherwise it builds the Qt application and the emulator window and runs the event loop until the
 * window closes.
 */
#include <QApplication>
#include <cstdio>

#include "help_option.h"
#include "mouse_emulator_window.h"

namespace {

// Kept in step with docs/man/mouse_emulator.1 (a test compares the two).
const char kUsage[] =
    R"(usage: mouse_emulator [--help] [Qt options]

Moves the mouse pointer with a USB motion tracker: yaw from 135 to 225
degrees spans the primary screen from left to right, pitch from +45 down
to -45 degrees from top to bottom. Start sensor (or S) starts and stops
it, Escape or Quit ends it. Qt's own options (for example -platform NAME)
are passed to Qt.

Options:
  --help, -h  show this text and exit

Environment:
  QUORVANE_POINTER       uinput (a virtual pointer through /dev/uinput) or
                         cursor (warp the pointer); by default uinput under
                         Wayland and cursor otherwise
  QUORVANE_EXTRA_PORTS   comma-separated device paths searched for trackers
                         after the detected ones
  QUORVANE_SYSFS_ROOT    sysfs tree searched for trackers instead of /sys

Exit status: 0 when the window is closed; nonzero when the window can't be
shown (for example without a display).
)";

}  // namespace

int main(int argc, char** argv) {
    // Before the application: it needs a display, the help does not.
    if (GuiCommon::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // QApplication takes argc and argv by reference and removes the Qt options it recognises, such
    // as -platform, before the window reads anything.
    QApplication app(argc, argv);
    QuorvaneMouseEmulatorWindow window;
    window.show();
    // The event loop's return value becomes the process exit status, which is 0 after an ordinary
    // close.
    return app.exec();
}
