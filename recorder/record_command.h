// The tracker_record command: options, trackers, the recording, progress
// and summary. main() supplies the console and the signals.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Recorder {

struct Console {
    std::ostream& out;  // the summary, the usage text
    std::ostream& err;  // messages and the progress line
    // err is a terminal: the progress line is drawn there (unless --quiet).
    bool terminal = false;
    // Waits up to timeout for a request to stop (SIGINT, SIGTERM); true
    // when one came.
    std::function<bool(std::chrono::milliseconds)> waitForStop;
};

// Runs the command with args (without the program name). Returns the exit
// status: 0 recorded, 1 no tracker, a tracker that could not be opened or a
// write error, 2 a usage error.
int runCommand(const std::vector<std::string>& args, const Console& console);

}  // namespace Recorder
