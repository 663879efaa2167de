/*
 * Formats session status as text: progressLine() joins the elapsed time with each tracker's id,
 * sample count and a state suffix, and summaryLine() builds one tracker's final line from its
 * counts, rate and file. counted() uses the singular word only when the count is exactly 1, so 0
 * reads "0 gaps".
 */
#include "record_text.h"

#include <cstdio>

namespace Recorder {
namespace {

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* stateName(SourceState state) {
    switch (state) {
        case SourceState::Running:
            // A running tracker gets no suffix, so the progress line shows only its count.
            return "";
        case SourceState::Stalled:
            return " (stalled)";
        case SourceState::Reconnecting:
            return " (reconnecting)";
        case SourceState::Ended:
            return " (ended)";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

}  // namespace

std::string progressLine(double elapsedSeconds, const std::vector<TrackerStatus>& trackers) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", elapsedSeconds);
    std::string line = elapsed;
    for (const TrackerStatus& t : trackers)
        line += "  " + t.id + " " + std::to_string(t.counts.samples) + stateName(t.state);
    return line;
}

std::string summaryLine(const TrackerStatus& t) {
    char rate[32];
    // The rate is rounded to one decimal: 99.94 prints as 99.9.
    std::snprintf(rate, sizeof rate, "%.1f", t.arrivedRate);
    const formats::RecordingCounts& c = t.counts;
    std::string line = t.id + ": " + counted(c.samples, "sample", "samples") + ", " +
                       counted(c.gaps, "gap", "gaps");
    // Missing samples are shown only when there was a gap, as in "1 gap (35 missing)".
    if (c.gaps > 0) line += " (" + std::to_string(c.missing) + " missing)";
    line += std::string(", ") + rate + " samples/s, " +
            counted(c.reconnects, "reconnect", "reconnects") + ", written to " + t.file + "\n";
    return line;
}

}  // namespace Recorder
