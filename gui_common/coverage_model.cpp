/*
 * Maps directions onto 100 equal-area regions of the sphere and counts how often each region is
 * hit. A region is found by its ring, comparing z with the ring edges that upperZ derives from
 * kRingSizes, and then by its azimuth sector; centreOf goes the other way. missingDirection groups
 * the empty regions by the angles between their centres to pick a single direction to advise.
 * sidesOf turns a direction into sensor side names.
 */
#include "coverage_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace GuiCommon {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Regions above ring's upper edge.
int regionsAbove(int ring) {
    int n = 0;
    for (int r = 0; r < ring; ++r) n += CoverageModel::kRingSizes[r];
    return n;
}

// Checks that kRingSizes adds up to kRegions; otherwise the ring edges would not end at z = -1.
static_assert(
    [] {
        int n = 0;
        for (int s : CoverageModel::kRingSizes) n += s;
        return n == CoverageModel::kRegions;
    }(),
    "the rings hold every region");

}  // namespace

// For example, ring 1 starts at 1 - 2 * 1 / 100 = 0.98, and ring 5 starts at 1 - 2 * 50 / 100 = 0.
double CoverageModel::upperZ(int ring) {
    // A cap down to z has area 2 pi (1 - z): equal areas need equal steps of
    // the regions above.
    return 1.0 - 2.0 * regionsAbove(ring) / kRegions;
}

int CoverageModel::firstOf(int ring) {
    return regionsAbove(ring);
}

// A linear scan, e.g. region 8: firstOf(2) = 8 <= 8, but firstOf(3) = 20 > 8, so ring 2.
int CoverageModel::ringOf(int region) {
    int ring = 0;
    while (ring + 1 < kRings && firstOf(ring + 1) <= region) ++ring;
    return ring;
}

int CoverageModel::regionOf(const Direction& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 0) || !std::isfinite(n)) return -1;
    // The clamp keeps rounding from pushing z past ±1.
    const double z = std::clamp(v[2] / n, -1.0, 1.0);
    int ring = 0;
    while (ring + 1 < kRings && z < upperZ(ring + 1)) ++ring;
    double azimuth = std::atan2(v[1], v[0]);
    if (azimuth < 0) azimuth += 2 * kPi;
    const int size = kRingSizes[ring];
    // The min catches an azimuth that rounds to a full turn, which would give the index size.
    const int sector = std::min(size - 1, static_cast<int>(azimuth / (2 * kPi) * size));
    return firstOf(ring) + sector;
}

Direction CoverageModel::centreOf(int region) {
    const int ring = ringOf(region);
    const double top = upperZ(ring);
    const double bottom = ring + 1 < kRings ? upperZ(ring + 1) : -1.0;
    // The z that halves the ring's area; the poles' caps have their pole.
    const double z = kRingSizes[ring] == 1 ? (ring == 0 ? 1.0 : -1.0) : (top + bottom) / 2;
    // The + 0.5 puts the point in the middle of its sector.
    const double azimuth = (region - firstOf(ring) + 0.5) * 2 * kPi / kRingSizes[ring];
    // The max keeps rounding from making 1 - z * z negative.
    const double r = std::sqrt(std::max(0.0, 1 - z * z));
    return {r * std::cos(azimuth), r * std::sin(azimuth), z};
}

void CoverageModel::add(const Direction& v) {
    const int region = regionOf(v);
    if (region < 0) return;
    ++counts_[region];
    ++total_;
}

int CoverageModel::emptyRegions() const {
    return static_cast<int>(std::count(counts_.begin(), counts_.end(), 0));
}

std::optional<Direction> CoverageModel::missingDirection() const {
    std::vector<int> empty;
    for (int i = 0; i < kRegions; ++i)
        if (counts_[i] == 0) empty.push_back(i);
    if (empty.empty()) return std::nullopt;
    const double cos45 = std::sqrt(0.5);
    // Each empty region is within 45 degrees of itself, so every score is at least 1. The strict >
    // keeps the lowest index on ties.
    int best = empty[0], bestScore = -1;
    for (int a : empty) {
        const Direction ca = centreOf(a);
        int score = 0;
        for (int b : empty) {
            const Direction cb = centreOf(b);
            if (ca[0] * cb[0] + ca[1] * cb[1] + ca[2] * cb[2] >= cos45) ++score;
        }
        if (score > bestScore) {
            best = a;
            bestScore = score;
        }
    }
    return centreOf(best);
}

std::vector<std::string> sidesOf(const Direction& v) {
    static const char* const kNames[3][2] = {{"-X", "+X"}, {"-Y", "+Y"}, {"-Z", "+Z"}};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 0) || !std::isfinite(n)) return {};
    std::array<int, 3> order = {0, 1, 2};
    // The stable sort keeps the order X, Y, Z for equal components. For (1, 0, -1) both shares are
    // 0.707, giving {"+X", "-Z"}.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return std::fabs(v[a]) > std::fabs(v[b]); });
    std::vector<std::string> out;
    // The largest share of a unit vector is at least 1 / sqrt(3) > 0.45.
    for (int axis : order)
        if (std::fabs(v[axis]) / n >= 0.45) out.emplace_back(kNames[axis][v[axis] > 0 ? 1 : 0]);
    return out;
}

}  // namespace GuiCommon
