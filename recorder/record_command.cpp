#include "record_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "mqtt_source.h"
#include "record_options.h"
#include "record_session.h"
#include "record_text.h"
#include "tracker_source.h"

namespace Recorder {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProgressPeriod{200};
constexpr std::chrono::milliseconds kQuietPeriod{250};
// With --mqtt, how long without any tracker heard before saying so.
constexpr std::chrono::seconds kNoneHeardYet{3};

// A tracker asked for more samples than its line carries loses some; a
// user should hear it before the summary shows the gaps. Empty when not.
std::string lineLimitWarning(const SampleSource& source) {
    const formats::TrackerMeta& m = source.meta();
    if (!m.hasConfig) return "";
    const double limit = std::floor(lineLimit(m.config.channels, m.config.raw));
    if (m.config.frequency <= limit) return "";
    char text[256];
    std::snprintf(text, sizeof text,
                  "warning: %s streams %u samples/s, but its line carries at most %.0f with "
                  "these channels: samples will be lost",
                  m.id.c_str(), static_cast<unsigned>(m.config.frequency), limit);
    return text;
}

// "cannot write FILE: reason", whatever words the writer used: the file
// and the system's reason are what a user acts on. The writers say
// "cannot write FILE: reason", "cannot create FILE: reason" or
// "FILE: what failed: reason".
std::string writeFailure(const std::string& what, const std::string& output) {
    for (const char* verb : {"cannot write ", "cannot create "})
        if (what.rfind(verb, 0) == 0) return "cannot write " + what.substr(std::strlen(verb));
    const std::size_t colon = what.find(": ");
    if (colon == std::string::npos || colon == 0) return "cannot write " + output + ": " + what;
    const std::string file = what.substr(0, colon);
    std::string reason = what.substr(colon + 2);
    // A short account of the step that failed, before the system's reason.
    const std::size_t step = reason.find(": ");
    if (step != std::string::npos && step < 24 && reason.find('/') > step)
        reason = reason.substr(step + 2);
    return "cannot write " + file + ": " + reason;
}

int record(const Options& options, const Console& console) {
    std::vector<std::unique_ptr<SampleSource>> sources;
    // With --mqtt, the trackers come as their bridges announce them, at any
    // time: none may be known yet.
    std::unique_ptr<SourceFinder> finder;
    try {
        if (options.mqtt.empty()) {
            sources = openTrackers(options);
        } else {
            finder = openMqttTrackers(options);
            sources = finder->takeNew();
        }
    } catch (const std::exception& e) {
        console.err << "tracker_record: " << e.what() << "\n";
        return 1;
    }
    for (const auto& s : sources) {
        const std::string warning = lineLimitWarning(*s);
        if (!warning.empty()) console.err << "tracker_record: " << warning << "\n";
    }

    std::unique_ptr<Session> session;
    // More may join: then each CSV file is named after its tracker from
    // the first on.
    const std::size_t count = finder ? std::max<std::size_t>(sources.size(), 2) : sources.size();
    try {
        session = std::make_unique<Session>(
            std::move(sources), formats::createRecording(options.output, options.format, count));
    } catch (const std::exception& e) {
        console.err << "tracker_record: " << writeFailure(e.what(), options.output) << "\n";
        return 1;
    }
    try {
        session->start();
    } catch (const std::exception& e) {
        session->finish();
        console.err << "tracker_record: " << e.what() << "\n";
        return 1;
    }

    const bool progress = console.terminal && !options.quiet;
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.duration));
    std::size_t drawn = 0;  // characters of the progress line on the terminal
    // A line of its own, not across the progress line.
    const auto say = [&](const std::string& line) {
        if (drawn > 0) console.err << '\r' << std::string(drawn, ' ') << '\r';
        drawn = 0;
        console.err << "tracker_record: " << line << "\n" << std::flush;
    };
    bool toldNoneYet = false;
    for (;;) {
        auto wait = progress ? kProgressPeriod : kQuietPeriod;
        if (options.duration > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            wait = std::min(wait, left);
        }
        if (console.waitForStop(wait) || session->done()) break;
        if (finder) {
            for (auto& source : finder->takeNew()) {
                const std::string warning = lineLimitWarning(*source);
                if (!warning.empty()) say(warning);
                try {
                    session->add(std::move(source));
                } catch (const std::exception&) {
                    // A write error, kept by the recording: done() ends the loop.
                }
            }
            if (!toldNoneYet && session->status().empty() &&
                Clock::now() - started >= kNoneHeardYet) {
                toldNoneYet = true;
                say("no tracker heard yet on " + options.topic + " at " + options.mqtt +
                    " (is a tracker_bridge publishing there?); waiting for one");
            }
        }
        if (progress) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            const std::string line = progressLine(elapsed, session->status());
            console.err << '\r' << line
                        << std::string(drawn > line.size() ? drawn - line.size() : 0, ' ')
                        << std::flush;
            drawn = line.size();
        }
    }
    session->finish();
    if (drawn > 0) console.err << '\r' << std::string(drawn, ' ') << '\r' << std::flush;

    const std::vector<TrackerStatus> recorded = session->status();
    for (const TrackerStatus& t : recorded) console.out << summaryLine(t);
    console.out << std::flush;
    const std::string failure = session->writeError();
    if (!failure.empty()) {
        console.err << "tracker_record: " << writeFailure(failure, options.output) << "\n";
        return 1;
    }
    if (recorded.empty()) {
        console.err << "tracker_record: no tracker heard on " << options.topic << " at "
                    << options.mqtt << " (is a tracker_bridge publishing there?)\n";
        return 1;
    }
    return 0;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, const Console& console) {
    Options options;
    try {
        options = parseOptions(args);
    } catch (const UsageError& e) {
        console.err << "tracker_record: " << e.what() << "\nTry 'tracker_record --help'.\n";
        return 2;
    }
    if (options.help) {
        console.out << kUsage;
        return 0;
    }
    return record(options, console);
}

}  // namespace Recorder
