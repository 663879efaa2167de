// One magnetometer calibration run's own record: the attitudes it has seen
// so far (filled by the worker as it accepts samples) and, once the fit is
// done, its report with the one verdict the dialog shows. A fresh session
// belongs to each run, so nothing a window reads can mix two runs.
//
// Threads: the worker adds and finishes; any thread reads snapshots. All
// under the session's own mutex; a snapshot is 100 counts, cheap to copy.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "coverage_model.h"
#include "quorvane.h"

namespace GuiCommon {

// The verdict's thresholds: a result is poor when more of the 100 attitude
// regions than this stayed empty ...
constexpr int kMaxEmptyRegions = 40;
// ... or when the calibrated field's magnitude deviates from its mean by
// more than this share (RMS).
constexpr double kMaxResidualShare = 0.06;

// Magnitude of the calibrated field MR diag(Mk) ((4096 / divider) m - Mb)
// over the samples, in uT: mean and RMS deviation from it. Not valid without
// samples, or when the parameters scale the field to nothing or to
// something not finite.
struct FieldSpread {
    bool valid = false;
    double mean = 0;
    double rms = 0;
    double share() const { return valid ? rms / mean : 0; }
};
FieldSpread fieldSpread(const std::vector<SensorSample>& samples, const CalibrationData& parameters,
                        int magDiv);

struct CalibrationReport {
    int samples = 0;
    int emptyRegions = CoverageModel::kRegions;
    // The side of the tracker to turn up to fill the most empty regions.
    std::optional<Direction> turnUp;
    FieldSpread before, after;  // with the parameters in effect, with the fit's
    // The fit passed the plausibility test and was written to the tracker.
    bool written = false;
    // Largest deviation of the fitted, normalised alignment from the identity.
    double alignmentDeviation = 0;
    bool poorCoverage = false;
    bool poorResidual = false;
    bool poor() const { return poorCoverage || poorResidual; }
};

// Judges a finished fit. `before` holds the parameters in effect during the
// run, `after` the fit's MR, Mb and Mk; `written` whether they were taken.
CalibrationReport assessCalibration(const std::vector<SensorSample>& samples,
                                    const CoverageModel& coverage, int magDiv,
                                    const CalibrationData& before, const CalibrationData& after,
                                    bool written);

// Where the side facing up points for a sample at rest: its calibrated
// acceleration (the specific force points up).
Direction upSide(const SensorSample& calibrated);

class CalibrationSession {
  public:
    void add(const SensorSample& calibrated);
    void finish(const CalibrationReport& report);

    CoverageModel coverage() const;
    std::optional<CalibrationReport> report() const;

  private:
    mutable std::mutex mutex_;
    CoverageModel coverage_;
    std::optional<CalibrationReport> report_;
};

}  // namespace GuiCommon
