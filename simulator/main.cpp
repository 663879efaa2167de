// tracker_sim: serves a simulated tracker on a pseudo-terminal until SIGINT
// or SIGTERM. Prints the device path as the first line of standard output,
// and with --replug-after the path of each replugged tracker as a further
// line. SIGUSR1 unplugs. With --replay a recording plays instead of the
// simulated sensors; what is played goes to standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "program_options.h"
#include "quoted_text.h"
#include "recording_replay.h"
#include "tracker_sim.h"

namespace {

// Points link at target, replacing an existing symbolic link atomically but
// never a regular file or anything else.
void makeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw std::runtime_error("tracker_sim: refusing to replace " + sim::quotedText(link, 1024) +
                                 ": it exists and is not a symbolic link");
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("tracker_sim: cannot create link " + sim::quotedText(link, 1024) +
                                 ": " + std::strerror(error));
    }
}

// Removes link only while it still points at target: another simulator may
// have taken it over meanwhile.
void removeLink(const std::string& link, const std::string& target) {
    std::vector<char> buffer(target.size() + 2);
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

// "MAJOR.MINOR" as a recording keeps the firmware; nothing when it is
// missing or not that.
std::optional<std::pair<std::uint16_t, std::uint16_t>> firmwareOf(const std::string& text) {
    unsigned major = 0, minor = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%5u.%5u%c", &major, &minor, &rest) != 2 || major > 65535 ||
        minor > 65535)
        return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor)};
}

// Reads the recording through and makes the device its tracker: memory,
// identity and the source of the stream. Tells what it plays on standard
// error. Throws std::runtime_error naming the file and what is wrong.
void setUpReplay(sim::ProgramOptions& options) {
    auto replay = std::make_shared<sim::RecordingReplay>(*options.replay);
    const formats::TrackerMeta& meta = replay->tracker();
    const std::string name = sim::quotedText(options.replay->file, 1024);
    if (!options.idGiven) {
        options.sim.identity.id = meta.id;
        try {
            sim::validateIdentity(options.sim.identity);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(name + ": the recorded tracker id can't be a device's (" +
                                     e.what() + "): give one with --id");
        }
    }
    if (!options.firmwareGiven) {
        if (const auto firmware = firmwareOf(meta.firmware)) {
            options.sim.identity.firmwareMajor = firmware->first;
            options.sim.identity.firmwareMinor = firmware->second;
        }
    }
    if (!options.sim.truthFile.empty() && !replay->hasFullOrientation())
        throw std::runtime_error(
            "--truth: " + name +
            (formats::hasOrientation(meta)
                 ? " holds the tracker's own orientation, whose z is sent without its sign, so "
                   "it gives no truth to write"
                 : " holds no orientation, so it gives no truth to write"));
    options.sim.memory = replay->memory();
    options.sim.replay = replay;

    std::cerr << "tracker_sim: playing tracker " << sim::quotedText(meta.id) << " of " << name
              << ": " << replay->samples() << " samples, " << replay->seconds() << " s recorded, "
              << (formats::isRaw(meta) ? "RAW counts" : "float values")
              << (options.replay->loop ? ", looping" : "") << '\n';
    if (replay->truncated())
        std::cerr << "tracker_sim: " << name
                  << " was cut short: every complete sample before the cut is played\n";
}

// How often a simulator that replugs looks whether its tracker was unplugged.
constexpr long kReplugCheckNs = 10'000'000;

// Serves until SIGINT or SIGTERM: SIGUSR1 unplugs, and with replugAfterMs
// each unplug is followed by a fresh tracker with the same options.
void serve(const sim::ProgramOptions& options, const sigset_t& signals) {
    using Clock = std::chrono::steady_clock;
    auto tracker = std::make_unique<sim::TrackerSim>(options.sim);
    if (!options.link.empty()) makeLink(options.link, tracker->devicePath());
    std::cout << tracker->devicePath() << std::endl;
    bool away = false;  // unplugged, not yet replugged
    Clock::time_point unpluggedAt{};
    for (;;) {
        int signal = 0;
        if (options.replugAfterMs) {
            const timespec wait{0, kReplugCheckNs};
            signal = sigtimedwait(&signals, nullptr, &wait);
        } else if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        if (signal == SIGINT || signal == SIGTERM) break;
        if (signal == SIGUSR1 && !tracker->unplugged()) tracker->unplug();
        if (!options.replugAfterMs) continue;
        const auto now = Clock::now();
        if (tracker->unplugged() && !away) {
            away = true;
            unpluggedAt = now;
        }
        if (!away || now - unpluggedAt < std::chrono::milliseconds(*options.replugAfterMs))
            continue;
        sim::Options next = options.sim;
        if (options.replugKeeps) next.memory = tracker->memory();
        // The old tracker goes first: its device path may be reused.
        tracker.reset();
        tracker = std::make_unique<sim::TrackerSim>(next);
        if (!options.link.empty()) makeLink(options.link, tracker->devicePath());
        std::cout << tracker->devicePath() << std::endl;
        away = false;
    }
    if (!options.link.empty()) removeLink(options.link, tracker->devicePath());
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked from the start in every thread (the serving thread inherits the
    // mask) and taken synchronously once the tracker serves: no signal
    // handler at all. Nothing before that can wait for long (input files are
    // opened without blocking and bounded in size), so a signal that arrives
    // while the files are read ends the simulator as soon as it is up.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::ProgramOptions options;
    try {
        options = sim::parseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const sim::UsageError& e) {
        std::cerr << "tracker_sim: " << e.what() << "\n"
                  << "Try 'tracker_sim --help' for the options.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tracker_sim: " << e.what() << "\n";
        return 1;
    }
    if (options.help) {
        std::cout << sim::kUsage;
        return 0;
    }

    if (options.replay) {
        try {
            setUpReplay(options);
        } catch (const std::exception& e) {
            std::cerr << "tracker_sim: " << e.what() << '\n';
            return 1;
        }
    }
    try {
        serve(options, stopSignals);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
