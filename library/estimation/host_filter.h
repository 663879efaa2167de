// The host orientation filter chosen by profile: 0 the standard filter (the
// default), 1 the robust filter. The tracker runs one per streaming period,
// orientation_replay one per recording.
#pragma once

#include <memory>

#include "quorvane.h"

namespace Quorvane {

class OrientationFilter;
class RobustOrientationFilter;

enum FilterProfile { StandardProfile = 0, RobustProfile = 1 };

// The robust filter's estimate of how late the magnetometer reads the field,
// behind the gyroscope (RobustOrientationFilter::magDelay).
struct MagDelayEstimate {
    double seconds = 0;        // s, positive: the magnetometer is late
    double standardError = 0;  // s, infinite while unknown
    double confidence = 0;     // 0 (nothing known) to 1
    bool compensated = false;  // the last reading was read at its own instant
};

class HostFilter {
  public:
    explicit HostFilter(FilterProfile profile);
    ~HostFilter();
    HostFilter(const HostFilter&) = delete;
    HostFilter& operator=(const HostFilter&) = delete;

    // Writes out->quat from the sample; gain scales the standard filter's
    // process noise (the robust filter keeps its own time constants).
    void update(const SensorSample* in, SensorSample* out, double gain);
    bool initialised() const;

    // The robust profile's magnetometer delay compensation (on by default);
    // the standard profile has none and ignores this.
    void setMagDelayCompensation(bool on);
    // The robust profile's delay estimate so far; false, and *estimate
    // untouched, for the standard profile.
    bool magDelay(MagDelayEstimate* estimate) const;

  private:
    std::unique_ptr<OrientationFilter> standard_;
    std::unique_ptr<RobustOrientationFilter> robust_;
};

}  // namespace Quorvane
