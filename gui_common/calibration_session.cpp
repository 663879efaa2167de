/*
 * Judges a magnetometer calibration fit and holds one run's shared state. fieldSpread applies a
 * parameter set to the samples' raw magnetometer readings and measures how constant the resulting
 * field magnitude is. assessCalibration runs it with the old and the fitted parameters, adds the
 * coverage results and the alignment's deviation from the identity, and sets the poor flags
 * against the header's thresholds. CalibrationSession guards a CoverageModel and an optional
 * report with one mutex, so the worker's add and finish never overlap another thread's snapshot
 * read.
 */
#include "calibration_session.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "mag_calibration.h"

namespace GuiCommon {

FieldSpread fieldSpread(const std::vector<SensorSample>& samples, const CalibrationData& p,
                        int magDiv) {
    FieldSpread out;
    if (samples.empty()) return out;
    // Raw readings are scaled by 4096 over the divider that magDivider gives for magDiv, before Mb
    // is taken off.
    const double counts = 4096.0 / magDivider(magDiv);
    Eigen::Matrix3d r;
    // MR is stored row by row: entry i is row i / 3, column i % 3.
    for (int i = 0; i < 9; ++i) r(i / 3, i % 3) = p.MR[i];
    const Eigen::Vector3d k(p.Mk[0], p.Mk[1], p.Mk[2]);
    const Eigen::Vector3d b(p.Mb[0], p.Mb[1], p.Mb[2]);
    const Eigen::Matrix3d transform = r * k.asDiagonal();
    std::vector<double> magnitudes;
    magnitudes.reserve(samples.size());
    double sum = 0;
    for (const SensorSample& s : samples) {
        const Eigen::Vector3d m(s.mag[0], s.mag[1], s.mag[2]);
        magnitudes.push_back((transform * (counts * m - b)).norm());
        sum += magnitudes.back();
    }
    out.mean = sum / static_cast<double>(magnitudes.size());
    // A mean that is zero or not finite leaves the result invalid, so share() never divides by it.
    if (!(out.mean > 0) || !std::isfinite(out.mean)) return out;
    double squares = 0;
    for (double m : magnitudes) squares += (m - out.mean) * (m - out.mean);
    // Population RMS: divided by n, not n - 1.
    out.rms = std::sqrt(squares / static_cast<double>(magnitudes.size()));
    out.valid = std::isfinite(out.rms);
    return out;
}

CalibrationReport assessCalibration(const std::vector<SensorSample>& samples,
                                    const CoverageModel& coverage, int magDiv,
                                    const CalibrationData& before, const CalibrationData& after,
                                    bool written) {
    CalibrationReport r;
    r.samples = static_cast<int>(samples.size());
    r.emptyRegions = coverage.emptyRegions();
    r.turnUp = coverage.missingDirection();
    r.before = fieldSpread(samples, before, magDiv);
    r.after = fieldSpread(samples, after, magDiv);
    r.written = written;
    // MR is the transpose of the normalised alignment; the deviation from
    // the identity is the same either way.
    double deviation = 0;
    // The diagonal entries are i = 0, 4 and 8 (i % 4 == 0) and are compared with 1; the others are
    // compared with 0.
    for (int i = 0; i < 9; ++i) {
        const double d = std::fabs(after.MR[i] - (i % 4 == 0 ? 1.0 : 0.0));
        // Any non-finite entry makes the deviation HUGE_VAL and ends the scan.
        deviation = std::isfinite(d) ? std::max(deviation, d) : HUGE_VAL;
        if (deviation == HUGE_VAL) break;
    }
    r.alignmentDeviation = deviation;
    r.poorCoverage = r.emptyRegions > kMaxEmptyRegions;
    // An invalid spread after the fit always counts as poor.
    r.poorResidual = !r.after.valid || r.after.share() > kMaxResidualShare;
    return r;
}

Direction upSide(const SensorSample& s) {
    return {s.acc[0], s.acc[1], s.acc[2]};
}

// Zero or non-finite accelerations are dropped by CoverageModel::add.
void CalibrationSession::add(const SensorSample& calibrated) {
    std::lock_guard<std::mutex> lock(mutex_);
    coverage_.add(upSide(calibrated));
}

void CalibrationSession::finish(const CalibrationReport& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = report;
}

// Returns a copy, so readers work on it outside the lock.
CoverageModel CalibrationSession::coverage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return coverage_;
}

std::optional<CalibrationReport> CalibrationSession::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
}

}  // namespace GuiCommon
