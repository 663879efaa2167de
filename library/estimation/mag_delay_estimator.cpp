#include "mag_delay_estimator.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane {

void MagDelayEstimator::update(double dt, const Vec3d& w, const Vec3d& m) {
    const Vec3d previousW = previousW_, previousM = previousM_;
    const bool chained = havePrevious_ && dt > 0 && dt <= kMaxStepSeconds;
    previousW_ = w;
    previousM_ = m;
    havePrevious_ = true;
    if (!chained) return;

    // The relation at the step's midpoint.
    const Vec3d wMid = 0.5 * (w + previousW);
    if (dot(wMid, wMid) < kMinRate * kMinRate) return;
    const Vec3d mMid = 0.5 * (m + previousM);
    const double perSecond = 1 / dt;
    const Vec3d mDot = perSecond * (m - previousM);
    const Vec3d wDot = perSecond * (w - previousW);
    const Vec3d r = mDot + cross(wMid, mMid);  // = w x h + tau g
    const Vec3d g = cross(wDot, mMid);

    // The misfit to the latest solution: for the weight, and its part in the
    // delay's equation for the standard error.
    const Vec3d e = r - (cross(wMid, hardIron_) + delay_ * g);
    double weight = 1;
    if (scatter_ > 0) {
        const double misfit2 = dot(e, e);
        const double limit = kHuber * scatter_;
        if (misfit2 > limit * limit) weight = limit / std::sqrt(misfit2);
    }
    const double keep = 1 - dt / kMemorySeconds;  // exp(-dt / kMemorySeconds) to first order
    for (double& v : n_) v *= keep;
    for (double& v : b_) v *= keep;
    rr_ *= keep;
    count_ *= keep;
    if (count_ >= kMinSamples) {
        blockSum_ += weight * dot(e, g);
        blockCount_ = keep * blockCount_ + weight;
        if (++blockLength_ == kBlockSamples) {
            const double keepBlock = std::pow(keep, kBlockSamples);
            blockSquares_ = keepBlock * blockSquares_ + blockSum_ * blockSum_;
            blockSum_ = 0;
            blockLength_ = 0;
        }
    }

    // The rows of the fit: [ [w]x | g ] (h, tau) = r, with [w]x h = w x h.
    // N += A^T A, b += A^T r: [w]x^T [w]x = |w|^2 I - w w^T,
    // [w]x^T g = g x w, [w]x^T r = r x w.
    const Vec3d& u = wMid;
    const double u2 = dot(u, u);
    const Vec3d gu = cross(g, u), ru = cross(r, u);
    n_[0] += weight * (u2 - u.x * u.x);
    n_[1] -= weight * u.x * u.y;
    n_[2] -= weight * u.x * u.z;
    n_[3] += weight * gu.x;
    n_[4] += weight * (u2 - u.y * u.y);
    n_[5] -= weight * u.y * u.z;
    n_[6] += weight * gu.y;
    n_[7] += weight * (u2 - u.z * u.z);
    n_[8] += weight * gu.z;
    n_[9] += weight * dot(g, g);
    b_[0] += weight * ru.x;
    b_[1] += weight * ru.y;
    b_[2] += weight * ru.z;
    b_[3] += weight * dot(g, r);
    rr_ += weight * dot(r, r);
    count_ += weight;
    if (++sinceSolve_ >= kSolveEvery) solve();
}

void MagDelayEstimator::solve() {
    sinceSolve_ = 0;
    Eigen::Matrix4d N;
    N << n_[0], n_[1], n_[2], n_[3],  //
        n_[1], n_[4], n_[5], n_[6],   //
        n_[2], n_[5], n_[7], n_[8],   //
        n_[3], n_[6], n_[8], n_[9];
    // Turns about one axis only leave the hard iron along it unseen: a
    // slight ridge keeps that part at zero instead of undetermined.
    const double ridge = 1e-9 * (n_[0] + n_[4] + n_[7]) + 1e-300;
    for (int i = 0; i < 3; ++i) N(i, i) += ridge;
    if (!(N(3, 3) > 0)) return;
    const Eigen::LDLT<Eigen::Matrix4d> ldlt(N);
    if (ldlt.info() != Eigen::Success) return;
    const Eigen::Vector4d b(b_[0], b_[1], b_[2], b_[3]);
    const Eigen::Vector4d theta = ldlt.solve(b);
    if (!theta.allFinite()) return;
    hardIron_ = {theta(0), theta(1), theta(2)};
    delay_ = theta(3);
    // Residual variance per component from the normal equations:
    // sum |r - A theta|^2 = r.r - theta . b at the solution.
    const double freedom = 3 * count_ - 4;
    const double residual = std::max(0.0, rr_ - theta.dot(b));
    const double variance = freedom > 0 ? residual / freedom : 0;
    scatter_ = std::sqrt(3 * variance);
    if (blockCount_ < kMinSamples) {
        standardError_ = std::numeric_limits<double>::infinity();
        return;
    }
    // var(theta) = N^-1 V N^-1 with V the variance of A^T e; of V only its
    // delay element is kept (the batch means), so the delay's variance is
    // (N^-1)_tt^2 V_tt.
    const Eigen::Vector4d column = ldlt.solve(Eigen::Vector4d::UnitW());
    standardError_ = std::fabs(column(3)) * std::sqrt(blockSquares_ * count_ / blockCount_);
}

double MagDelayEstimator::confidence() const {
    const double q = standardError_ / kResolution;
    return 1 / (1 + q * q);
}

}  // namespace Quorvane
