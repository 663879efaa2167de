#include "clock_model.h"

namespace Quorvane {

void ClockModel::reset() {
    *this = ClockModel();
}

void ClockModel::add(uint64_t ticks, double arrival, double lineSeconds) {
    const double t = static_cast<double>(ticks);
    const Point p{t, arrival - lineSeconds - t * kSecondsPerTick};
    if (!haveAny_ || p.excess < lowest_.excess) lowest_ = p;
    haveAny_ = true;
    if (windowOpen_ && ticks >= windowStart_ + kWindowTicks) {
        minima_.push_back(windowMin_);
        if (minima_.size() > kMaxWindows) minima_.pop_front();
        windowOpen_ = false;
        fit();
    }
    if (!windowOpen_) {
        windowOpen_ = true;
        windowStart_ = ticks;
        windowMin_ = p;
    } else if (p.excess < windowMin_.excess) {
        windowMin_ = p;
    }
}

void ClockModel::fit() {
    if (minima_.size() < kMinWindows) return;
    // Least squares through the window minima, about their mean tick for a
    // well-conditioned sum: slope = sum(dx dy) / sum(dx^2).
    double meanX = 0, meanY = 0;
    for (const Point& p : minima_) {
        meanX += p.ticks;
        meanY += p.excess;
    }
    meanX /= static_cast<double>(minima_.size());
    meanY /= static_cast<double>(minima_.size());
    double sxy = 0, sxx = 0;
    for (const Point& p : minima_) {
        sxy += (p.ticks - meanX) * (p.excess - meanY);
        sxx += (p.ticks - meanX) * (p.ticks - meanX);
    }
    slope_ = sxx > 0 ? sxy / sxx : 0;
    origin_ = meanX;
    // The line through the mean of minima still sits above some of them:
    // lower it to the lowest, so it bounds them from below.
    double shift = 0;
    for (const Point& p : minima_) {
        const double below = p.excess - (meanY + slope_ * (p.ticks - meanX));
        if (below < shift) shift = below;
    }
    intercept_ = meanY + shift;
}

double ClockModel::hostTime(uint64_t ticks) const {
    const double t = static_cast<double>(ticks);
    if (!haveAny_) return t * kSecondsPerTick;
    if (!converged()) return t * kSecondsPerTick + lowest_.excess;
    return t * kSecondsPerTick + intercept_ + slope_ * (t - origin_);
}

}  // namespace Quorvane
