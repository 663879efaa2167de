// The calibration's coverage model, its verdict and the words the dialog
// shows, on synthetic readings of a tracker turned through known attitudes:
// m = S R B + h, a = R g.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "calibration_quality.h"
#include "calibration_session.h"
#include "coverage_model.h"
#include "mag_calibration.h"

namespace {

using GuiCommon::CoverageModel;
using GuiCommon::Direction;

// Turns an Eigen vector into the `Direction` that `CoverageModel` takes.
Direction dir(const Eigen::Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

// Evenly spread unit vectors (a Fibonacci sphere).
std::vector<Eigen::Vector3d> sphere(int n) {
    // The z values step evenly from just under 1 to just over -1, and equal steps in z cut equal
    // areas from a sphere; n = 2 gives z = 0.5 and -0.5.
    std::vector<Eigen::Vector3d> out;
    // The golden angle, about 2.39996 radians, turns each point away from the last so that no
    // meridian lines form.
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n;
        const double r = std::sqrt(1 - z * z);
        out.emplace_back(r * std::cos(golden * i), r * std::sin(golden * i), z);
    }
    return out;
}

TEST(CoverageModel, HundredRegionsOfEqualAreaWithTheirCentresInside) {
    std::vector<int> counts(CoverageModel::kRegions, 0);
    // With 100000 evenly spread points and equal-area regions, each region should get about 1000;
    // the spread allowed is 45. Scaling by 7.5 shows that a direction's length does not matter.
    for (const Eigen::Vector3d& v : sphere(100000)) {
        const int r = CoverageModel::regionOf(dir(v * 7.5));
        ASSERT_GE(r, 0);
        ASSERT_LT(r, CoverageModel::kRegions);
        ++counts[r];
    }
    for (int c : counts) EXPECT_NEAR(c, 1000, 45);
    // Each region's centre must fall back into that same region.
    for (int r = 0; r < CoverageModel::kRegions; ++r)
        EXPECT_EQ(CoverageModel::regionOf(CoverageModel::centreOf(r)), r);
    // Half the regions on each side of z = 0.
    EXPECT_EQ(CoverageModel::upperZ(5), 0.0);
    EXPECT_EQ(CoverageModel::regionOf({0, 0, 1}), 0);
    EXPECT_EQ(CoverageModel::regionOf({0, 0, -1}), 99);
    // The zero vector, a NaN component and an infinite component have no direction and give -1.
    EXPECT_EQ(CoverageModel::regionOf({0, 0, 0}), -1);
    EXPECT_EQ(CoverageModel::regionOf({NAN, 0, 1}), -1);
    EXPECT_EQ(CoverageModel::regionOf({INFINITY, 0, 0}), -1);
}

TEST(CoverageModel, CountsEmptyRegionsAndPointsToTheLargestGap) {
    CoverageModel all, upper, still;
    for (const Eigen::Vector3d& v : sphere(3000)) {
        all.add(dir(v));
        // `upper` leaves out every point with z at or below -0.2, which empties the regions around
        // the -Z pole.
        if (v.z() > -0.2) upper.add(dir(v));
    }
    EXPECT_EQ(all.emptyRegions(), 0);
    EXPECT_FALSE(all.missingDirection());
    EXPECT_EQ(all.total(), 3000);
    // Everything below z = -0.2 is missing: the gap's heart is the -Z pole.
    EXPECT_GT(upper.emptyRegions(), 30);
    ASSERT_TRUE(upper.missingDirection());
    EXPECT_LT((*upper.missingDirection())[2], -0.9);
    // A tracker at rest, with sensor noise: one or two regions, never more.
    for (int i = 0; i < 3000; ++i) still.add({0.01 * std::sin(i), 0.01 * std::cos(i * 1.3), 9.81});
    EXPECT_GE(still.emptyRegions(), 98);
    EXPECT_LT((*still.missingDirection())[2], -0.9);
    // A zero reading is not counted, so the total stays at 3000.
    still.add({0, 0, 0});  // not a direction
    EXPECT_EQ(still.total(), 3000);
}

TEST(CoverageModel, SidesNamedForTheUser) {
    EXPECT_EQ(GuiCommon::sidesOf({0, 0, -1}), (std::vector<std::string>{"-Z"}));
    // The 0.1 component is too small to name a side, so only the X and Z sides are named.
    EXPECT_EQ(GuiCommon::sidesOf({0.7, 0.1, -0.7}), (std::vector<std::string>{"+X", "-Z"}));
    EXPECT_EQ(GuiCommon::sidesOf({1, -1, 1}), (std::vector<std::string>{"+X", "-Y", "+Z"}));
    EXPECT_TRUE(GuiCommon::sidesOf({0, 0, 0}).empty());
    // The input need not be unit length: of (0, -2, 0.3), only the Y component is named.
    EXPECT_EQ(CalibrationQuality::turnAdvice({0, -2, 0.3}),
              "turn the tracker until its -Y side faces up");
    EXPECT_EQ(CalibrationQuality::turnAdvice({0.7, 0, -0.7}),
              "turn the tracker until the edge between its +X and -Z sides faces up");
}

// Readings of a tracker turned through the given attitudes.
struct Readings {
    std::vector<SensorSample> samples;
    CoverageModel coverage;
};

// Builds synthetic readings: world field and gravity are rotated into the sensor frame, the soft
// iron is applied and the hard iron added, then everything is scaled to raw counts. Each sample's
// up side feeds the coverage.
Readings readings(const std::vector<Eigen::Quaterniond>& attitudes, const Eigen::Matrix3d& softIron,
                  const Eigen::Vector3d& hardIron) {
    Readings run;
    const Eigen::Vector3d field(20, 0, -40), gravity(0, 0, 9.81);  // uT, inclined downward
    for (const Eigen::Quaterniond& q : attitudes) {
        // The transpose of a rotation is its inverse, and it takes world vectors into the sensor
        // frame.
        const Eigen::Matrix3d r = q.toRotationMatrix().transpose();  // world into sensor
        // Raw counts at magDiv 3: 38 counts per uT at divider 4096, 16 times fewer.
        const Eigen::Vector3d m = (softIron * r * field + hardIron) * 38.0 / 16.0;
        const Eigen::Vector3d a = r * gravity;
        SensorSample s{};
        for (int i = 0; i < 3; ++i) {
            s.mag[i] = static_cast<float>(m[i]);
            s.acc[i] = static_cast<float>(a[i]);
        }
        run.samples.push_back(s);
        run.coverage.add(GuiCommon::upSide(s));
    }
    return run;
}

std::vector<Eigen::Quaterniond> tumbling(int n) {
    // `std::srand` is reseeded on every call, so `tilting` starts from the same sequence that
    // `tumbling` would.
    std::srand(7);
    std::vector<Eigen::Quaterniond> out;
    for (int i = 0; i < n; ++i) out.push_back(Eigen::Quaterniond::UnitRandom());
    return out;
}

// Only tilted up to 50 degrees from level: the -Z side never faces up.
std::vector<Eigen::Quaterniond> tilting(int n) {
    std::vector<Eigen::Quaterniond> out;
    for (const Eigen::Quaterniond& q : tumbling(n)) {
        // This is world up seen in the sensor frame. Its z must exceed cos 50 degrees, about
        // 0.643: about 18 percent of random attitudes do, so roughly 1070 of the 6000 remain.
        const Eigen::Vector3d up = q.toRotationMatrix().transpose() * Eigen::Vector3d::UnitZ();
        if (up.z() > std::cos(50 * M_PI / 180)) out.push_back(q);
    }
    return out;
}

CalibrationData identity() {
    // Identity calibration: indices 0, 4 and 8 are the diagonal of a 3 by 3 row-major matrix (i =
    // 1 gives 4), and each scale is 1/38.
    CalibrationData c{};
    for (int i = 0; i < 3; ++i) {
        c.MR[4 * i] = 1;
        c.Mk[i] = 1.0f / 38;
    }
    return c;
}

// The fit as the run does it, then the verdict.
GuiCommon::CalibrationReport judge(const Readings& run) {
    // Fits with divider 3, the same divider the counts in `readings` were scaled for.
    const GuiCommon::MagCalibration fit = GuiCommon::fitMagnetometer(run.samples, 3);
    CalibrationData after = identity();
    std::copy(fit.MR, fit.MR + 9, after.MR);
    std::copy(fit.Mb, fit.Mb + 3, after.Mb);
    std::copy(fit.Mk, fit.Mk + 3, after.Mk);
    // The identity is judged as the calibration before and the fit as the one after; the fit's own
    // plausibility flag decides whether it counts as written.
    return GuiCommon::assessCalibration(run.samples, run.coverage, 3, identity(), after,
                                        fit.plausible);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(CalibrationVerdict, GoodTumblingPoorTiltingAndResidualOverTheLimit) {
    Eigen::Matrix3d mild;
    mild << 1.04, 0.02, -0.01, 0.02, 0.97, 0.03, -0.01, 0.03, 1.01;
    const Eigen::Vector3d hard(15, -10, 20);

    // A mild soft iron and a hard iron of about 27 uT, under 3000 random attitudes, should cover
    // all 100 regions and fit well.
    const GuiCommon::CalibrationReport good = judge(readings(tumbling(3000), mild, hard));
    EXPECT_TRUE(good.written);
    EXPECT_FALSE(good.poor());
    EXPECT_EQ(good.emptyRegions, 0);
    ASSERT_TRUE(good.after.valid && good.before.valid);
    // sqrt(20² + 40²) is 44.72, the length of the test field.
    EXPECT_NEAR(good.after.mean, std::sqrt(20.0 * 20 + 40 * 40), 3);  // about uT
    EXPECT_LT(good.after.share(), 0.01);
    EXPECT_GT(good.before.share(), 0.2);  // the hard iron is still in
    const std::string goodText = joined(CalibrationQuality::reportLines(good));
    EXPECT_NE(goodText.find("Result: written to the tracker."), std::string::npos) << goodText;
    EXPECT_NE(goodText.find("Attitudes covered: 100 of 100"), std::string::npos) << goodText;
    EXPECT_NE(goodText.find("Verdict: good."), std::string::npos) << goodText;

    const GuiCommon::CalibrationReport tilted = judge(readings(tilting(6000), mild, hard));
    EXPECT_TRUE(tilted.poorCoverage);
    EXPECT_GT(tilted.emptyRegions, GuiCommon::kMaxEmptyRegions);
    const std::string tiltedText = joined(CalibrationQuality::reportLines(tilted));
    EXPECT_NE(tiltedText.find("Verdict: poor: "), std::string::npos) << tiltedText;
    EXPECT_NE(tiltedText.find("its -Z side faces up"), std::string::npos) << tiltedText;
    EXPECT_NE(tiltedText.find("Run the calibration again"), std::string::npos) << tiltedText;

    // A field that is not the same everywhere (a magnet moving with the
    // hand) leaves a residual no calibration removes.
    Readings wobbly = readings(tumbling(3000), mild, hard);
    // Every odd sample is scaled by 1.16, so the field length jumps from sample to sample and no
    // ellipsoid fits both sets.
    for (std::size_t i = 0; i < wobbly.samples.size(); ++i)
        for (float& m : wobbly.samples[i].mag) m *= 1.0f + 0.16f * static_cast<float>(i % 2);
    const GuiCommon::CalibrationReport noisy = judge(wobbly);
    EXPECT_FALSE(noisy.poorCoverage);
    EXPECT_TRUE(noisy.poorResidual);
    EXPECT_GT(noisy.after.share(), GuiCommon::kMaxResidualShare);
    const std::string noisyText = joined(CalibrationQuality::reportLines(noisy));
    EXPECT_NE(noisyText.find("the residual is"), std::string::npos) << noisyText;
    EXPECT_NE(noisyText.find("away from metal"), std::string::npos) << noisyText;
}

TEST(CalibrationVerdict, ThresholdsAtTheirEdgesAndTheResultLine) {
    const struct {
        int empty;
        double rms;
        bool coverage, residual;
    } cases[] = {{40, 2.9, false, false}, {41, 2.9, true, false}, {0, 3.1, false, true}};
    for (const auto& c : cases) {
        CoverageModel coverage;
        // Regions below `c.empty` are left out: with `empty` at 40, only regions 40 to 99, 60 of
        // them, get a sample.
        for (int region = c.empty; region < CoverageModel::kRegions; ++region)
            coverage.add(CoverageModel::centreOf(region));
        CalibrationData after = identity();
        // A round field of mean 50 uT and the case's RMS: half the samples
        // at 50 - rms, half at 50 + rms, along x.
        std::vector<SensorSample> samples(2);
        // Two samples along x, one below and one above 50 uT by the case's RMS, so their mean is
        // 50 and their RMS deviation is `c.rms`. They are converted to counts as in `readings`.
        samples[0].mag[0] = static_cast<float>((50 - c.rms) * 38 / 16.0);
        samples[1].mag[0] = static_cast<float>((50 + c.rms) * 38 / 16.0);
        const GuiCommon::CalibrationReport got =
            GuiCommon::assessCalibration(samples, coverage, 3, identity(), after, true);
        EXPECT_EQ(got.emptyRegions, c.empty);
        EXPECT_EQ(got.poorCoverage, c.coverage) << c.empty;
        EXPECT_EQ(got.poorResidual, c.residual) << c.rms;
        // `after` is the identity, so it deviates by nothing from it.
        EXPECT_EQ(got.alignmentDeviation, 0);
    }
    GuiCommon::CalibrationReport r;
    // The deviation is printed with three decimals against the 0.10 limit.
    r.alignmentDeviation = 0.276;
    EXPECT_EQ(CalibrationQuality::reportLines(r)[0],
              "Result: not written: the fitted alignment deviates 0.276 from the identity (at "
              "most 0.10 allowed).");
    // An infinite deviation is reported as a fit with no solution rather than as a number.
    r.alignmentDeviation = HUGE_VAL;
    EXPECT_EQ(CalibrationQuality::reportLines(r)[0],
              "Result: not written: the fit has no solution.");
}

TEST(CalibrationVerdict, LiveHintFollowsTheCoverage) {
    CoverageModel coverage;
    EXPECT_EQ(CalibrationQuality::progressHint(coverage),
              "Turn the tracker slowly so that each of its sides faces up in turn.");
    // One sample at rest fills the +Z region: 1 of 100 covered, and the gap points to -Z.
    coverage.add({0, 0, 9.81});
    EXPECT_EQ(CalibrationQuality::progressHint(coverage),
              "Attitudes covered: 1 of 100 (60 wanted). Still missing: turn the tracker until "
              "its -Z side faces up.");
    // Region 0 gets a second sample, but covered regions count once each, so 70 are covered, more
    // than the 60 wanted.
    for (int region = 0; region < 70; ++region) coverage.add(CoverageModel::centreOf(region));
    const std::string enough = CalibrationQuality::progressHint(coverage);
    EXPECT_EQ(
        enough.rfind("Attitudes covered: 70 of 100, enough for a good fit. Still missing: ", 0), 0u)
        << enough;
    // The last 30 regions complete the sphere, and the hint drops its "still missing" part.
    for (int region = 70; region < 100; ++region) coverage.add(CoverageModel::centreOf(region));
    EXPECT_EQ(CalibrationQuality::progressHint(coverage), "Attitudes covered: 100 of 100.");
}

TEST(CalibrationSession, AddsAttitudesAndKeepsTheReport) {
    GuiCommon::CalibrationSession session;
    // No report exists until `finish` is called.
    EXPECT_FALSE(session.report());
    SensorSample s{};
    // Gravity along -X puts this single sample in the region of the direction (-1, 0, 0).
    s.acc[0] = -9.81f;
    session.add(s);
    EXPECT_EQ(session.coverage().total(), 1);
    EXPECT_EQ(session.coverage().count(CoverageModel::regionOf({-1, 0, 0})), 1);
    GuiCommon::CalibrationReport r;
    r.samples = 1;
    session.finish(r);
    ASSERT_TRUE(session.report());
    EXPECT_EQ(session.report()->samples, 1);
}

}  // namespace
