// Which directions a vector has taken, on 100 regions of equal area of the
// unit sphere. The calibration uses it for the side of the tracker that
// faces up (the direction of the calibrated acceleration at rest): a fit
// needs the tracker turned through every attitude, and "turn until this
// side faces up" is advice a user can follow.
//
// The regions lie in ten rings between circles of constant z; the ring
// boundaries are chosen so that every region has the same area, and each
// ring is cut into equal azimuth sectors. The upper five rings hold the 50
// regions with z >= 0, the lower five the 50 with z < 0.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace GuiCommon {

using Direction = std::array<double, 3>;

class CoverageModel {
  public:
    static constexpr int kRegions = 100;
    static constexpr int kRings = 10;
    // Regions per ring, from the +Z pole down to the -Z pole.
    static constexpr std::array<int, kRings> kRingSizes = {1, 7, 12, 15, 15, 15, 15, 12, 7, 1};

    // Region of a direction (any length), 0 .. kRegions - 1; -1 for the zero
    // vector or one that is not finite.
    static int regionOf(const Direction& v);
    // Unit vector through the middle of a region.
    static Direction centreOf(int region);
    // z at the upper edge of a ring (1 for ring 0); lowerZ(ring) = upperZ(ring + 1).
    static double upperZ(int ring);
    static int ringOf(int region);
    // First region of a ring.
    static int firstOf(int ring);

    void add(const Direction& v);
    int count(int region) const { return counts_[region]; }
    const std::array<int, kRegions>& counts() const { return counts_; }
    int emptyRegions() const;
    int total() const { return total_; }

    // Where most of the missing directions lie: the middle of the empty
    // region with the most empty regions within 45 degrees of it (ties go
    // to the lower index). Nothing when no region is empty.
    std::optional<Direction> missingDirection() const;

  private:
    std::array<int, kRegions> counts_{};
    int total_ = 0;
};

// The sensor sides a direction points to, for telling the user which side to
// turn up: {"-Z"} for (0, 0, -1), {"+X", "-Z"} halfway between them. Names
// the axes whose share of the direction is at least 0.45, the largest first;
// nothing for the zero vector.
std::vector<std::string> sidesOf(const Direction& v);

}  // namespace GuiCommon
