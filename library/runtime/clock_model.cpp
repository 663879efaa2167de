#include "clock_model.h"

#include <vector>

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
    // Lower convex hull of the minima (in order of ticks): a point that lies
    // on or above the segment between its neighbours leaves it.
    std::vector<Point> hull;
    const auto above = [](const Point& a, const Point& b, const Point& c) {
        // c lies on or below the line from a through b: b is not a corner.
        return (b.ticks - a.ticks) * (c.excess - a.excess) -
                   (b.excess - a.excess) * (c.ticks - a.ticks) <=
               0;
    };
    double meanX = 0;
    for (const Point& p : minima_) {
        meanX += p.ticks;
        while (hull.size() >= 2 && above(hull[hull.size() - 2], hull.back(), p)) hull.pop_back();
        hull.push_back(p);
    }
    meanX /= static_cast<double>(minima_.size());
    // The hull edge over the mean tick: of all lines below every minimum,
    // the one highest there (at the centre, noise in its slope moves it
    // least).
    std::size_t i = 1;
    while (i + 1 < hull.size() && hull[i].ticks < meanX) ++i;
    const Point& a = hull[i - 1];
    const Point& b = hull[i];
    slope_ = b.ticks > a.ticks ? (b.excess - a.excess) / (b.ticks - a.ticks) : 0;
    origin_ = meanX;
    intercept_ = a.excess + slope_ * (meanX - a.ticks);
}

double ClockModel::hostTime(uint64_t ticks) const {
    const double t = static_cast<double>(ticks);
    if (!haveAny_) return t * kSecondsPerTick;
    if (!converged()) return t * kSecondsPerTick + lowest_.excess;
    return t * kSecondsPerTick + intercept_ + slope_ * (t - origin_);
}

}  // namespace Quorvane
