/*
 * Forwards every call to the one filter the constructor created: exactly one of robust_ and
 * standard_ is set, so each method tests robust_ and otherwise falls back to standard_.
 */
#include "host_filter.h"

#include "orientation_filter.h"
#include "robust_orientation_filter.h"

namespace Quorvane {

HostFilter::HostFilter(FilterProfile profile) {
    // Any profile other than RobustProfile, including an out-of-range value, gets the standard
    // filter.
    if (profile == RobustProfile)
        robust_ = std::make_unique<RobustOrientationFilter>();
    else
        standard_ = std::make_unique<OrientationFilter>();
}

// Defined here, where both filter types are complete, because unique_ptr's deleter needs them.
HostFilter::~HostFilter() = default;

void HostFilter::update(const SensorSample* in, SensorSample* out, double gain) {
    if (robust_)
        robust_->update(in, out, gain);
    else
        standard_->update(in, out, gain);
}

bool HostFilter::initialised() const {
    return robust_ ? robust_->initialised() : standard_->initialised();
}

void HostFilter::setMagDelayCompensation(bool on) {
    if (robust_) robust_->setMagDelayCompensation(on);
}

bool HostFilter::magDelay(MagDelayEstimate* estimate) const {
    if (!robust_) return false;
    estimate->seconds = robust_->magDelay();
    estimate->standardError = robust_->magDelayStandardError();
    estimate->confidence = robust_->magDelayConfidence();
    estimate->compensated = robust_->magDelayCompensated();
    return true;
}

}  // namespace Quorvane
