#include "robust_orientation_filter.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace {

using Filtering::Quatd;
using Filtering::Vec3d;

Vec3d vec(const float v[3]) {
    return {v[0], v[1], v[2]};
}
// Factor of a first-order low-pass filter with time constant tau for step dt:
// y += alpha (x - y).
double lowPassFactor(double dt, double tau) {
    return 1.0 - std::exp(-dt / tau);
}
// Second-order Butterworth low-pass with DC delay tau for step dt: cutoff
// fc = sqrt(2) / (2 pi tau), discretised by the bilinear transform with the
// cutoff prewarped, C = tan(pi fc dt) = tan(dt / (sqrt(2) tau)):
//   D = C^2 + sqrt(2) C + 1,  b0 = C^2 / D,  b1 = 2 b0,  b2 = b0,
//   a1 = 2 (C^2 - 1) / D,  a2 = (C^2 - sqrt(2) C + 1) / D.
void butterworth(double dt, double tau, double& b0, double& a1, double& a2) {
    const double c = std::tan(dt / (std::sqrt(2.0) * tau));
    const double c2 = c * c;
    const double d = c2 + std::sqrt(2.0) * c + 1;
    b0 = c2 / d;
    a1 = 2 * (c2 - 1) / d;
    a2 = (c2 - std::sqrt(2.0) * c + 1) / d;
}
// cos x and sin x / x from u = x^2, by their Taylor series to the term in
// u^5, in Horner's form with the coefficients as constants (a division by a
// constant stays a division): for u up to 0.01 the first term left out is
// below 1e-21, beyond the double's precision.
double cosSeries(double u) {
    constexpr double c1 = -1.0 / 2, c2 = 1.0 / 24, c3 = -1.0 / 720, c4 = 1.0 / 40320,
                     c5 = -1.0 / 3628800;
    return 1 + u * (c1 + u * (c2 + u * (c3 + u * (c4 + u * c5))));
}
double sincSeries(double u) {
    constexpr double s1 = -1.0 / 6, s2 = 1.0 / 120, s3 = -1.0 / 5040, s4 = 1.0 / 362880,
                     s5 = -1.0 / 39916800;
    return 1 + u * (s1 + u * (s2 + u * (s3 + u * (s4 + u * s5))));
}

// The quaternion of a rotation by the angle dt |w| about w, for the small
// angles of one step (the half angle below 0.1 rad: 6 degrees per step is
// over 1700 deg/s at 100 Hz) from the series of cos and sin / x in the squared
// half angle, which end below the double's precision there; a larger angle
// takes the library functions. No square root, no sine or cosine.
Quatd rotationStep(const Vec3d& w, double dt) {
    const double h = 0.5 * dt;
    const double u = h * h * dot(w, w);  // squared half angle, rad^2
    if (u > 0.01) return fromRotationVector(dt * w);
    const double c = cosSeries(u);
    const double s = h * sincSeries(u);
    return {c, s * w.x, s * w.y, s * w.z};
}

// q scaled back to unit length by one Newton step of 1 / sqrt: exact to the
// double's precision for the products of unit quaternions it is used on,
// whose length is off by a few ulp, without a square root or division.
Quatd renormalised(const Quatd& q) {
    const double k = 1.5 - 0.5 * (q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {k * q.w, k * q.x, k * q.y, k * q.z};
}

// Q_WS (sensor to world) from the accelerometer and, if given, the
// magnetometer: world z along a, world x along the horizontal part of m.
Quatd initialAttitude(const Vec3d& a, const Vec3d* m) {
    const Vec3d z = (1.0 / norm(a)) * a;
    Vec3d x{1, 0, 0};
    if (m) {
        x = *m - dot(*m, z) * z;
    } else {
        // Any horizontal direction: the sensor axis least aligned with z.
        const Vec3d e = std::fabs(z.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
        x = e - dot(e, z) * z;
    }
    x = (1.0 / norm(x)) * x;
    const Vec3d y = cross(z, x);
    // R_WS (sensor to world) has the world axes seen in the sensor frame as rows.
    const double R[9] = {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
    return normalised(Filtering::fromRotationMatrix(R));
}

}  // namespace

RobustOrientationFilter::RobustOrientationFilter() = default;
RobustOrientationFilter::~RobustOrientationFilter() = default;

void RobustOrientationFilter::update(const SensorSample* in, SensorSample* out, double gain) {
    (void)gain;  // see the header: the time constants are fixed in seconds
    const Vec3d gyr = vec(in->gyr);
    const Vec3d acc = vec(in->acc);
    const Vec3d mag = vec(in->mag);
    // The tests on squared lengths: no square root for a reading that is used.
    const bool gyrOk = finite(gyr) && dot(gyr, gyr) <= kMaxRate * kMaxRate;
    const double accNorm2 = dot(acc, acc);
    const bool accOk = finite(acc) && accNorm2 > 1e-12 && accNorm2 < 1e12;
    const double magNorm2 = dot(mag, mag);
    const Vec3d accCrossMag = cross(acc, mag);
    const bool magOk = finite(mag) && magNorm2 > 1e-24 && magNorm2 < 1e24 &&
                       (!accOk || dot(accCrossMag, accCrossMag) > 1e-12 * accNorm2 * magNorm2);

    if (!initialised_) {
        if (accOk) start(acc, magOk ? &mag : nullptr, in->timestamp);
        writeOutput(gyroQuat_, out);
        return;
    }

    const double dt = clock_.advance(in->timestamp) * DeviceClock::kSecondsPerTick;
    if (dt != factors_.dt) setFactors(dt);

    double rate = 0;  // bias-corrected turn rate, rad/s
    if (gyrOk) {
        const Vec3d w = gyr - Vec3d{bias_[0], bias_[1], bias_[2]};
        rate = norm(w);
        lastRate_ = w;
        gyroQuat_ = renormalised(gyroQuat_ * rotationStep(w, dt));
        if (accOk) updateRest(gyr, acc);
        if (magOk)
            magDelay_.update(dt, w, mag);
        else
            magDelay_.interrupt();
    } else {
        restSeconds_ = 0;
        magDelay_.interrupt();
    }
    history_.push(clock_.seconds(), gyroQuat_);
    if (accOk) correctTilt(acc, std::sqrt(accNorm2), dt);
    // Levelled frame from the sensor frame: the heading correction reads the
    // magnetometer in it, the output turns it to the world.
    const Quatd levelled = tilt_ * gyroQuat_;
    if (magOk) correctHeading(mag, magnetometerFrame(levelled, dt), rate, dt);
    writeOutput(levelled, out);
}

void RobustOrientationFilter::setFactors(double dt) {
    factors_.dt = dt;
    factors_.rest = lowPassFactor(dt, kRestTau);
    factors_.restBias = lowPassFactor(dt, kRestBiasTau);
    factors_.magRef = lowPassFactor(dt, kMagRefTau);
    factors_.magCandidate = lowPassFactor(dt, kMagRefTau / 10);
    factors_.mag = lowPassFactor(dt, kMagTau);
    if (dt > 0) butterworth(dt, kAccTau, factors_.b0, factors_.a1, factors_.a2);
}

void RobustOrientationFilter::start(const Vec3d& acc, const Vec3d* mag, uint32_t timestamp) {
    gyroQuat_ = initialAttitude(acc, mag);
    tilt_ = {1, 0, 0, 0};
    headingCos_ = 1;
    headingSin_ = 0;
    // The low-passes start settled on the first reading.
    double R[9];
    Filtering::rotationMatrix(gyroQuat_, R);
    accLowPass_.settle(rotate(gyroQuat_, acc));
    for (int i = 0; i < 3; ++i) axisLowPass_[i].settle({R[i], R[3 + i], R[6 + i]});
    restGyr_ = {0, 0, 0};
    restAcc_ = acc;
    restSeconds_ = 0;
    headingKnown_ = mag != nullptr;
    if (mag) {
        // The first field is taken as the earth's until proven otherwise.
        const Vec3d m = rotate(gyroQuat_, *mag);
        magNormRef_ = norm(m);
        magDipRef_ = std::atan2(-m.z, std::sqrt(m.x * m.x + m.y * m.y));
        candNorm_ = magNormRef_;
        candDip_ = magDipRef_;
    }
    clock_.start(timestamp);
    history_.clear();
    history_.push(clock_.seconds(), gyroQuat_);
    initialised_ = true;
}

void RobustOrientationFilter::updateRest(const Vec3d& gyr, const Vec3d& acc) {
    const double a = factors_.rest;
    restGyr_ = restGyr_ + a * (gyr - restGyr_);
    restAcc_ = restAcc_ + a * (acc - restAcc_);
    const Vec3d dg = gyr - restGyr_, da = acc - restAcc_;
    const bool still = dot(dg, dg) < kRestGyr * kRestGyr && dot(da, da) < kRestAcc * kRestAcc &&
                       dot(restGyr_, restGyr_) < kRestMaxRate * kRestMaxRate;
    restSeconds_ = still ? restSeconds_ + factors_.dt : 0.0;
    if (restSeconds_ < kRestMinSeconds) return;
    // At rest the gyroscope reads its bias (plus noise): follow its mean.
    const double b = factors_.restBias;
    bias_[0] += b * (restGyr_.x - bias_[0]);
    bias_[1] += b * (restGyr_.y - bias_[1]);
    bias_[2] += b * (restGyr_.z - bias_[2]);
}

void RobustOrientationFilter::correctTilt(const Vec3d& acc, double accNorm, double dt) {
    // Low-pass in the quasi-inertial frame: gravity stands still there and a
    // bounded motion's linear acceleration integrates to a velocity change
    // and a displacement, which the filter divides by its time constant
    // (squared, for the displacement). Every reading enters with the same
    // weight: leaving out or down-weighting the strongly accelerated ones
    // would break exactly that cancellation (on recorded fast motion it
    // doubled the inclination error).
    if (dt > 0) {
        // R_IS: its columns are the sensor axes seen in frame I.
        double R[9];
        Filtering::rotationMatrix(gyroQuat_, R);
        const Vec3d accI{R[0] * acc.x + R[1] * acc.y + R[2] * acc.z,
                         R[3] * acc.x + R[4] * acc.y + R[5] * acc.z,
                         R[6] * acc.x + R[7] * acc.y + R[8] * acc.z};
        accLowPass_.step(factors_, accI);
        for (int i = 0; i < 3; ++i) axisLowPass_[i].step(factors_, {R[i], R[3 + i], R[6 + i]});
    }
    const Vec3d a = rotate(tilt_, accLowPass_.out1);
    const double n = norm(a);
    if (!(n > 1e-9)) return;
    // Shortest rotation taking a onto world z: (|a| + a.z, a x z) normalised.
    Quatd c{n + a.z, a.y, -a.x, 0};
    const double length2 = c.w * c.w + c.x * c.x + c.y * c.y;
    if (c.w < 1e-9 * n) {
        c = {0, 1, 0, 0};  // upside down: any half turn about a horizontal axis
    } else {
        const double k = 1 / std::sqrt(length2);
        c = {k * c.w, k * c.x, k * c.y, 0};
    }
    tilt_ = renormalised(c * tilt_);

    // Integral feedback of the correction into the bias: the correction
    // undoes the drift the bias error causes, seen in the levelled frame.
    // Only in calm motion: under strong acceleration or fast turns the
    // corrections carry the lever-arm and centripetal accelerations, which
    // do not average out and would bend the bias.
    if (dt <= 0 || std::fabs(accNorm - kGravity) > kBiasGateAcc ||
        dot(lastRate_, lastRate_) > kBiasGateRate * kBiasGateRate)
        return;
    // The correction stems from the low-passed accelerometer, so from drift
    // that happened while the sensor axes had their low-passed directions:
    // e = LP(R_IS)^T theta_I (the same delay on both sides, as in VQF's bias
    // estimation in motion). The instantaneous R_IS would credit drift from
    // before a fast turn to the wrong gyroscope axes.
    const Vec3d theta = 2.0 * Vec3d{c.x, c.y, c.z};        // rad, levelled frame (c.w >= 0)
    const Vec3d thetaI = rotate(conjugate(tilt_), theta);  // rad, frame I
    const Vec3d e{dot(axisLowPass_[0].out1, thetaI), dot(axisLowPass_[1].out1, thetaI),
                  dot(axisLowPass_[2].out1, thetaI)};  // rad, sensor frame
    const double k = 1.0 / kMotionBiasTau;             // per s; e already scales with dt
    bias_[0] = std::clamp(bias_[0] - k * e.x, -kMaxBias, kMaxBias);
    bias_[1] = std::clamp(bias_[1] - k * e.y, -kMaxBias, kMaxBias);
    bias_[2] = std::clamp(bias_[2] - k * e.z, -kMaxBias, kMaxBias);
}

void RobustOrientationFilter::LowPass::step(const Factors& c, const Vec3d& x) {
    // y[k] = b0 (x[k] + 2 x[k-1] + x[k-2]) - a1 y[k-1] - a2 y[k-2]
    const Vec3d y = c.b0 * (x + 2.0 * in1 + in2) - c.a1 * out1 - c.a2 * out2;
    in2 = in1;
    in1 = x;
    out2 = out1;
    out1 = y;
}

RobustOrientationFilter::Quatd RobustOrientationFilter::magnetometerFrame(const Quatd& levelled,
                                                                          double dt) {
    magDelayCompensated_ = false;
    if (!compensateMagDelay_ || !(magDelay_.standardError() <= kMaxDelayError)) return levelled;
    // The gyroscope's reading is the rate at its timestamp, but the
    // integration turns by it over the whole step before: the integrated
    // orientation runs half a step ahead of the timestamps. A reading delay
    // seconds late is therefore of the integration's instant
    // delay + dt / 2 before the newest.
    const double back = std::clamp(magDelay_.delay() + 0.5 * dt, 0.0, kMaxMagDelay);
    magDelayCompensated_ = true;
    return tilt_ * history_.at(clock_.seconds() - back);
}

void RobustOrientationFilter::correctHeading(const Vec3d& mag, const Quatd& levelled, double rate,
                                             double dt) {
    const Vec3d m = rotate(levelled, mag);  // levelled frame
    const double horizontal2 = m.x * m.x + m.y * m.y;
    const double n2 = horizontal2 + m.z * m.z;
    if (!(horizontal2 > 1e-18 * n2)) return;
    const double horizontal = std::sqrt(horizontal2);
    const double n = std::sqrt(n2);
    const double dip = std::atan2(-m.z, horizontal);
    if (!headingKnown_) {
        // First usable field after a start without one: take its heading,
        // -atan2(m.y, m.x), as the half angle's cosine and sine.
        const double half = -0.5 * std::atan2(m.y, m.x);
        headingCos_ = std::cos(half);
        headingSin_ = std::sin(half);
        magNormRef_ = candNorm_ = n;
        magDipRef_ = candDip_ = dip;
        headingKnown_ = true;
        return;
    }

    // The gate: a field whose norm or dip leaves the tolerances around the
    // reference is disturbed at once; it is let back only after staying
    // within them for as long as it has been out of them (at most
    // kMagClearSeconds), so a disturbance that swings in and out of the
    // tolerances as the tracker turns (a magnet on the board) does not slip
    // through between its swings, and a brief one costs no more than itself.
    const double normDeviation = std::fabs(n - magNormRef_);
    const double dipDeviation = std::fabs(dip - magDipRef_);
    if (normDeviation > kMagNormTol * magNormRef_ || dipDeviation > kMagDipTol) {
        if (!magDisturbed_) outSeconds_ = 0;
        magDisturbed_ = true;
        outSeconds_ += dt;
        clearSeconds_ = 0;
        trustAngle_ = 0;
    } else if (magDisturbed_) {
        clearSeconds_ += dt;
        if (clearSeconds_ >= std::min(outSeconds_, kMagClearSeconds)) magDisturbed_ = false;
    }
    if (magDisturbed_) {
        // A new field that stays consistent while the tracker turns is a new
        // homogeneous field; a local disturbance changes as it moves.
        if (std::fabs(n - candNorm_) < kMagNormTol * candNorm_ &&
            std::fabs(dip - candDip_) < kMagDipTol) {
            const double a = factors_.magCandidate;
            candNorm_ += a * (n - candNorm_);
            candDip_ += a * (dip - candDip_);
            if (rate > kMagNewMinRate) candSeconds_ += dt;
            if (candSeconds_ >= kMagNewSeconds) {
                magNormRef_ = candNorm_;
                magDipRef_ = candDip_;
                magDisturbed_ = false;
                trustAngle_ = 0;
            }
        } else {
            candNorm_ = n;
            candDip_ = dip;
            candSeconds_ = 0;
        }
        if (magDisturbed_) return;
    }
    candNorm_ = n;
    candDip_ = dip;
    candSeconds_ = 0;
    // Trust: the reference earns it while the field keeps close to it
    // (within kMagTrustBand of the tolerances) as the tracker turns through
    // kMagTrustAngle; only a field that matches in every direction the
    // tracker turns to does.
    // Until then the heading follows at kMagUntrustedGain. Only such a field
    // moves the reference, so it cannot creep towards a disturbance that
    // stays just within the tolerances.
    const bool close = normDeviation < kMagTrustBand * kMagNormTol * magNormRef_ &&
                       dipDeviation < kMagTrustBand * kMagDipTol;
    if (close) {
        if (rate > kMagNewMinRate) trustAngle_ += rate * dt;
        const double r = factors_.magRef;
        magNormRef_ += r * (n - magNormRef_);
        magDipRef_ += r * (dip - magDipRef_);
    }
    const double gain = trustAngle_ >= kMagTrustAngle ? 1.0 : kMagUntrustedGain;

    // Heading error: the angle of the horizontal field from world north,
    // the field's angle in the levelled frame plus the heading, found by
    // turning the field by the heading (cos and sin of the whole angle from
    // the half angle's) so that atan2 gives it already wrapped to +-pi.
    const double hc = headingCos_ * headingCos_ - headingSin_ * headingSin_;
    const double hs = 2 * headingCos_ * headingSin_;
    const double error = std::atan2(hs * m.x + hc * m.y, hc * m.x - hs * m.y);
    // Huber-type bounded influence: an error beyond kMagErrorClip is more
    // likely a local field distortion than gyroscope drift, so it pulls no
    // harder than kMagErrorClip (P. J. Huber, "Robust estimation of a
    // location parameter", Ann. Math. Statist. 35(1):73-101, 1964).
    const double step = gain * factors_.mag * std::clamp(error, -kMagErrorClip, kMagErrorClip);
    turnHeading(-step);
}

void RobustOrientationFilter::turnHeading(double angle) {
    // The half angle of one step is below kMagErrorClip / 2 (0.09 rad): its
    // cosine and sine from their series to the double's precision.
    const double x = 0.5 * angle, u = x * x;
    const double c = cosSeries(u);
    const double s = x * sincSeries(u);
    const double hc = headingCos_ * c - headingSin_ * s;
    const double hs = headingSin_ * c + headingCos_ * s;
    const double k = 1.5 - 0.5 * (hc * hc + hs * hs);  // back to unit length, see renormalised
    headingCos_ = k * hc;
    headingSin_ = k * hs;
}

void RobustOrientationFilter::writeOutput(const Quatd& levelled, SensorSample* out) const {
    // Q_SW = conjugate(heading (x) levelled), the heading a turn about world z:
    // (cos(h/2), 0, 0, sin(h/2)) (x) q written out.
    const double c = headingCos_, s = headingSin_;
    const Quatd& p = levelled;
    Quatd q{c * p.w - s * p.z, -(c * p.x - s * p.y), -(c * p.y + s * p.x), -(c * p.z + s * p.w)};
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    out->quat[0] = static_cast<float>(q.w);
    out->quat[1] = static_cast<float>(q.x);
    out->quat[2] = static_cast<float>(q.y);
    out->quat[3] = static_cast<float>(q.z);
}

}  // namespace Quorvane
