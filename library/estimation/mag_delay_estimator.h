// How late the magnetometer reads the field, relative to the gyroscope,
// estimated from the readings alone while the tracker turns.
//
// A field that is constant in the world turns in the sensor frame as
//   dm/dt (t) = -w(t) x m(t).
// A magnetometer that reads tau late sees m(t - tau), so its readings obey
// dm/dt = -w(t - tau) x m, and to first order in tau
//   dm/dt + w x m = tau (dw/dt x m) + w x h,
// where h is a hard-iron offset left in the readings (a field fixed to the
// board: it turns with the sensor, so it breaks the relation by w x h).
// Between two samples (at their midpoint) every term comes from the readings:
// the change of m over the step, the mean of w and m, and the change of w.
// The relation is linear in (h, tau), so a least-squares fit over the samples
// gives both; only angular acceleration tells tau apart (a steady turn looks
// the same at any delay), and the random motion of hand-held use has plenty.
// The fit forgets with kMemorySeconds of turning, and readings that disagree
// far beyond the fit's scatter (a magnet moved near, the tracker carried
// through a field's gradient) count less (Huber weights).
//
// The standard error: the change of m between samples carries the
// magnetometer's noise twice, once with each sign, so successive residuals
// are strongly anti-correlated and largely cancel in the fit; the textbook
// error from independent residuals would be several times too large. It is
// taken from the scatter of the residuals' contributions to the delay's
// equation summed over blocks of kBlockSamples samples (batch means), which
// holds for any correlation shorter than a block. The residuals are those
// to the solution of the moment, so the blocks are summed only once the fit
// has kMinSamples samples, and scaled to the fit's whole weight.
//
// Convention: the gyroscope's reading is the rate at the sample's timestamp,
// and so is the magnetometer's for tau = 0. No heap allocation; not
// synchronised.
#pragma once

#include <limits>

#include "quaternion.h"

namespace Quorvane {

class MagDelayEstimator {
  public:
    using Vec3d = Filtering::Vec3d;

    // One sample dt seconds after the previous one passed here: w the
    // bias-corrected gyroscope (rad/s), m the magnetometer (any unit, the
    // same in every call). A step that is not positive or longer than
    // kMaxStepSeconds starts over from this sample, as does interrupt().
    void update(double dt, const Vec3d& w, const Vec3d& m);
    // The next sample has no predecessor (a reading was unusable).
    void interrupt() { havePrevious_ = false; }

    // The estimate, s (positive: the magnetometer is late), and its standard
    // error, s (infinite until the fit has kMinSamples samples of turning).
    double delay() const { return delay_; }
    double standardError() const { return standardError_; }
    // 0 (nothing known) to 1: 1 / (1 + (standardError / kResolution)^2),
    // so 0.5 at a standard error of kResolution.
    double confidence() const;

    // Constants. The fit runs only on samples turning faster than kMinRate
    // (rad/s): at rest the readings carry noise and no delay. A longer step
    // than kMaxStepSeconds is a gap. The fit is solved every kSolveEvery
    // samples.
    static constexpr double kMinRate = 0.2;
    static constexpr double kMaxStepSeconds = 0.05;
    static constexpr double kMemorySeconds = 100.0;
    static constexpr double kMinSamples = 200;
    static constexpr int kSolveEvery = 16;
    static constexpr double kResolution = 0.001;  // s
    // Readings whose misfit exceeds kHuber times the fit's scatter count
    // with the weight kHuber * scatter / misfit.
    static constexpr double kHuber = 3.0;
    static constexpr int kBlockSamples = 32;

  private:
    void solve();

    bool havePrevious_ = false;
    Vec3d previousW_{0, 0, 0}, previousM_{0, 0, 0};
    // Normal equations of the fit in (h, tau): N (upper triangle, row by
    // row: 00 01 02 03 11 12 13 22 23 33), the right-hand side b, the
    // weighted sum of squared residuals' terms r.r and the weighted count.
    double n_[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double b_[4] = {0, 0, 0, 0};
    double rr_ = 0, count_ = 0;
    // Batch means of the delay's equation: the sum of squared block sums of
    // the residuals' contributions, the current block's sum and length.
    double blockSquares_ = 0, blockSum_ = 0, blockCount_ = 0;
    int blockLength_ = 0;
    int sinceSolve_ = 0;
    // The latest solution.
    Vec3d hardIron_{0, 0, 0};
    double delay_ = 0, standardError_ = std::numeric_limits<double>::infinity(), scatter_ = 0;
};

}  // namespace Quorvane
