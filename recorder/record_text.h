// What tracker_record prints: the progress line while it records and the
// summary when it ends.
#pragma once

#include <string>
#include <vector>

#include "record_session.h"

namespace Recorder {

// "12.3 s  QV00001 2731  QV00002 2730 (reconnecting)": elapsed seconds and
// each tracker's samples, with its state when not running. No line end.
std::string progressLine(double elapsedSeconds, const std::vector<TrackerStatus>& trackers);

// "QV00001: 2731 samples, 1 gap (35 missing), 99.9 samples/s, 1 reconnect,
// written to FILE", with a line end.
std::string summaryLine(const TrackerStatus& tracker);

}  // namespace Recorder
