#include <QApplication>
#include <cstdio>

#include "help_option.h"
#include "main_window.h"

namespace {

// Kept in step with docs/man/tracker_config.1 (a test compares the two).
const char kUsage[] =
    R"(usage: tracker_config [--help] [Qt options]

Configuration tool for USB motion trackers: lists every attached tracker with
its settings, writes them to the tracker, streams the sensor values into
charts and the orientation into a turning box, boresights the tracker and
calibrates its magnetometer. Qt's own options (for example -platform NAME)
are passed to Qt.

Options:
  --help, -h  show this text and exit

Environment:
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
    QApplication app(argc, argv);
    // Destroyed before the application: stops a running tracker first.
    MainWindow window;
    window.show();
    return app.exec();
}
