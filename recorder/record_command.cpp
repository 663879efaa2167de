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

// A tracker asked for more samples than its line carries loses some; a
// user should hear it before the summary shows the gaps.
void warnAboutLineLimit(const SampleSource& source, std::ostream& err) {
    const formats::TrackerMeta& m = source.meta();
    if (!m.hasConfig) return;
    const double limit = std::floor(lineLimit(m.config.channels, m.config.raw));
    if (m.config.frequency <= limit) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "tracker_record: warning: %s streams %u samples/s, but its line carries at "
                  "most %.0f with these channels: samples will be lost\n",
                  m.id.c_str(), static_cast<unsigned>(m.config.frequency), limit);
    err << text;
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
    try {
        sources = options.mqtt.empty() ? openTrackers(options) : openMqttSources(options);
    } catch (const std::exception& e) {
        console.err << "tracker_record: " << e.what() << "\n";
        return 1;
    }
    for (const auto& s : sources) warnAboutLineLimit(*s, console.err);

    std::unique_ptr<Session> session;
    const std::size_t count = sources.size();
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
    for (;;) {
        auto wait = progress ? kProgressPeriod : kQuietPeriod;
        if (options.duration > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            wait = std::min(wait, left);
        }
        if (console.waitForStop(wait) || session->done()) break;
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

    for (const TrackerStatus& t : session->status()) console.out << summaryLine(t);
    console.out << std::flush;
    const std::string failure = session->writeError();
    if (!failure.empty()) {
        console.err << "tracker_record: " << writeFailure(failure, options.output) << "\n";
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
