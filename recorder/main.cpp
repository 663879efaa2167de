// tracker_record: records the samples of motion trackers to MCAP or CSV.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "record_command.h"

int main(int argc, char** argv) {
    // SIGINT and SIGTERM end the recording; blocked before any thread starts
    // (every thread inherits the mask), they are taken by the main loop
    // alone, so no handler runs in the middle of a write.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto waitForStop = [&](std::chrono::milliseconds timeout) {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        wait.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
        for (;;) {
            const int taken = sigtimedwait(&stopSignals, nullptr, &wait);
            if (taken >= 0) return true;
            // Another signal's handler interrupted the wait: wait on (a little
            // longer at most).
            if (errno != EINTR) return false;
        }
    };
    const Recorder::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1, waitForStop};
    return Recorder::runCommand(std::vector<std::string>(argv + 1, argv + argc), console);
}
