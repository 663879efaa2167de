#pragma once
// Maps the tracker's clock onto the host's: for a sample's device ticks, the
// host instant at which the tracker took it.
//
// Model: arrival = taken + delay, taken = offset + ticks x period x (1 + drift),
// with delay >= the line time of the packet. Transmission and scheduling
// only ever add delay, so the model follows the lower envelope of
// (arrival - line time) against the device time, not its mean:
//  1. the ticks are cut into windows of kWindowTicks; each window keeps its
//     point of least (arrival - line time - ticks x period), the sample that
//     waited least;
//  2. the line under the kept minima of the last kMaxWindows windows that
//     lies highest at their mean tick gives offset and drift: the edge of
//     their lower convex hull above that tick. A window whose every sample
//     came late (a busy host) lies above the hull and does not tilt it, as
//     it would a least-squares line;
//  3. warm-up: until kMinWindows windows have closed, the offset is the least
//     value seen so far and the drift 0 (an error of at most the warm-up
//     time times the drift, 100 ppm x 2 s = 0.2 ms).
// reset() starts over (a reconnect: the link and its delays may have
// changed). Not synchronised: the caller guards it.

#include <cstdint>
#include <deque>

namespace Quorvane {

class ClockModel {
  public:
    static constexpr double kSecondsPerTick = 1e-4;
    static constexpr uint64_t kWindowTicks = 10000;  // 1 s of device time
    static constexpr std::size_t kMinWindows = 2;
    static constexpr std::size_t kMaxWindows = 120;  // 2 min of device time

    // One sample: its continuous device ticks, its arrival on the host
    // (seconds, monotonic) and the time its packet took on the line.
    void add(uint64_t ticks, double arrival, double lineSeconds);
    // The host instant (monotonic seconds) at which the tracker took the
    // sample of `ticks`; before any sample, ticks x period.
    double hostTime(uint64_t ticks) const;
    // Whether the warm-up is over (drift estimated).
    bool converged() const { return minima_.size() >= kMinWindows; }
    void reset();

  private:
    struct Point {
        double ticks;   // device ticks of the sample
        double excess;  // arrival - line time - ticks x period (seconds)
    };
    void fit();

    bool haveAny_ = false;
    Point lowest_{0, 0};  // over everything since reset (warm-up offset)
    bool windowOpen_ = false;
    uint64_t windowStart_ = 0;
    Point windowMin_{0, 0};
    std::deque<Point> minima_;
    // Fitted excess(ticks) = intercept_ + slope_ x (ticks - origin_).
    double origin_ = 0;
    double intercept_ = 0;
    double slope_ = 0;
};

}  // namespace Quorvane
