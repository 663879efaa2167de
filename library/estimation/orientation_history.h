// The last orientations of a filter with their times, for looking up the
// orientation of an instant shortly before the newest: a fixed ring, no heap.
#pragma once

#include "quaternion.h"

namespace Quorvane {

class OrientationHistory {
  public:
    static constexpr int kSize = 128;  // entries: 128 ms at 1000 Hz, 1.28 s at 100 Hz

    void clear() { count_ = 0; }
    // Appends the orientation at time t (s, not before the newest's).
    void push(double t, const Filtering::Quatd& q) {
        newest_ = (newest_ + 1) % kSize;
        entries_[newest_] = {t, q};
        if (count_ < kSize) ++count_;
    }
    bool empty() const { return count_ == 0; }
    // The orientation at time t: the newest at or after its time, the oldest
    // kept before it, else normalised linear interpolation between the two
    // entries around t (a few milliseconds apart: the difference from the
    // spherical interpolation is far below a sensor's noise). Not empty().
    Filtering::Quatd at(double t) const {
        const Entry* later = &entries_[newest_];
        if (t >= later->t) return later->q;
        for (int i = 1; i < count_; ++i) {
            const Entry& earlier = entries_[(newest_ - i + kSize) % kSize];
            if (earlier.t <= t) {
                const double f = (t - earlier.t) / (later->t - earlier.t);
                const Filtering::Quatd& a = earlier.q;
                const Filtering::Quatd& b = later->q;
                // Along the shorter arc: b or -b, whichever is nearer a.
                const double g = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0 ? -f : f;
                const double e = 1 - f;
                return normalised(Filtering::Quatd{e * a.w + g * b.w, e * a.x + g * b.x,
                                                   e * a.y + g * b.y, e * a.z + g * b.z});
            }
            later = &earlier;
        }
        return later->q;
    }

  private:
    struct Entry {
        double t;  // s
        Filtering::Quatd q;
    };
    Entry entries_[kSize];
    int newest_ = kSize - 1;
    int count_ = 0;
};

}  // namespace Quorvane
