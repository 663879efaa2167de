// What the calibration dialog says about a run, in words: the live hint
// while the user turns the tracker, and the report of a finished fit with
// its verdict. The figures come from the run's own CalibrationSession (the
// worker judged the fit once); this only words them.
#pragma once

#include <string>
#include <vector>

#include "calibration_session.h"
#include "coverage_model.h"

namespace CalibrationQuality {

// "turn the tracker until its -Z side faces up", or "... until the edge
// between its +X and -Z sides faces up"; empty for no direction.
std::string turnAdvice(const GuiCommon::Direction& up);

// The line under the progress bar while collecting: how many attitudes are
// covered and which side to turn up next.
std::string progressHint(const GuiCommon::CoverageModel& coverage);

// The report's lines: whether the result went to the tracker, the
// coverage, the field and the fit residual, and the verdict with advice.
std::vector<std::string> reportLines(const GuiCommon::CalibrationReport& report);

}  // namespace CalibrationQuality
