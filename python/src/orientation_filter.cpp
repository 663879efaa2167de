// quorvane.OrientationFilter: the tracker's host filter over recorded arrays,
// sample for sample as orientation_replay runs it.
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "host_filter.h"
#include "records.h"
#include "signature_types.h"

namespace QuorvanePython {
namespace {

using namespace pybind11::literals;

// Seconds times 10000 give ticks: 1.5 s is 15000 ticks.
constexpr double kTicksPerSecond = 10000.0;   // device clock: 100 us per tick
// A time of 429496.7296 s or more wraps to the start again, as the 32-bit device counter does.
constexpr double kClockTicks = 4294967296.0;  // the 32-bit clock wraps here

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Converts value to contiguous doubles and checks its shape. Width 0 asks for (count,), any other
// width for (count, width). A failure names the argument and t's length, as in "acc must have
// shape (5, 3) like t".
Doubles rows(py::handle value, const char* name, py::ssize_t count, py::ssize_t width) {
    const auto a = Doubles::ensure(value);
    if (!a) throw py::value_error(std::string(name) + " must be an array of numbers");
    const bool fits = width == 0 ? a.ndim() == 1 && a.shape(0) == count
                                 : a.ndim() == 2 && a.shape(0) == count && a.shape(1) == width;
    if (!fits)
        throw py::value_error(std::string(name) + " must have shape (" + std::to_string(count) +
                              (width == 0 ? ",)" : ", " + std::to_string(width) + ")") + " like t");
    return a;
}

class OrientationFilter {
  public:
    // An unknown name raises before any filter exists. reset() then builds the first one.
    explicit OrientationFilter(const std::string& profile) : name_(profile) {
        if (profile == "standard")
            profile_ = Quorvane::StandardProfile;
        else if (profile == "robust")
            profile_ = Quorvane::RobustProfile;
        else
            throw py::value_error("profile must be 'standard' or 'robust', not '" + profile + "'");
        reset();
    }

    const std::string& profile() const { return name_; }

    void reset() {
        // The new filter is built before the lock is taken, so a waiting run() blocks only for the
        // swap. Moving it into filter_ frees the old filter.
        auto fresh = std::make_unique<Quorvane::HostFilter>(profile_);
        // A run() in another thread holds mutex_ without the GIL for as long
        // as it filters: waiting for it with the GIL would stop every thread.
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        filter_ = std::move(fresh);
    }

    py::array_t<float> run(const ArrayLike& tValue, const ArrayLike& accValue,
                           const ArrayLike& gyrValue, const ArrayLike& magValue) {
        // Every input is converted before any work. t fixes N, and acc, gyr and mag must each be
        // (N, 3), or a ValueError names the argument.
        const auto t0 = Doubles::ensure(tValue.value);
        if (!t0 || t0.ndim() != 1) throw py::value_error("t must be a 1-D array of seconds");
        const py::ssize_t n = t0.shape(0);
        const Doubles acc = rows(accValue.value, "acc", n, 3);
        const Doubles gyr = rows(gyrValue.value, "gyr", n, 3);
        const Doubles mag = rows(magValue.value, "mag", n, 3);
        // Every sample is checked before the filter sees any.
        std::vector<SensorSample> samples(static_cast<std::size_t>(n));
        for (py::ssize_t i = 0; i < n; ++i) {
            const double t = t0.data()[i];
            // NaN, infinities and negative times raise, naming the first bad index. Sensor
            // readings are not checked here.
            if (!std::isfinite(t) || t < 0)
                throw py::value_error("t[" + std::to_string(i) +
                                      "]: the time must be finite and not negative, not " +
                                      std::to_string(t));
            SensorSample& s = samples[static_cast<std::size_t>(i)];
            s = SensorSample{};
            // Rounded to the nearest tick, then wrapped into 32 bits. For example, 0.00014 s gives
            // 1.4, stored as 1 tick, and 429497 s gives 4294970000, stored as 2704.
            s.timestamp =
                static_cast<uint32_t>(std::fmod(std::nearbyint(t * kTicksPerSecond), kClockTicks));
            for (int k = 0; k < 3; ++k) {
                s.acc[k] = static_cast<float>(acc.data()[3 * i + k]);
                s.gyr[k] = static_cast<float>(gyr.data()[3 * i + k]);
                s.mag[k] = static_cast<float>(mag.data()[3 * i + k]);
            }
        }
        // The (N, 4) float32 result is allocated while the GIL is still held. q walks it row by
        // row, four floats per sample.
        py::array_t<float> out({n, py::ssize_t{4}});
        float* q = out.mutable_data();
        {
            py::gil_scoped_release release;
            // The lock keeps reset() and other run() calls from swapping or updating the filter
            // mid-run. Only plain memory is touched without the GIL.
            std::lock_guard lock(mutex_);
            for (SensorSample& s : samples) {
                // A copy of the input lets update() read the sample while writing its result into
                // s. The quaternion of s afterwards is this sample's orientation.
                const SensorSample in = s;
                filter_->update(&in, &s, 1.0);
                for (int k = 0; k < 4; ++k) *q++ = s.quat[k];
            }
        }
        return out;
    }

  private:
    // The profile string as given, returned by the profile property.
    std::string name_;
    Quorvane::FilterProfile profile_ = Quorvane::StandardProfile;
    // Set by reset() in the constructor and replaced only under mutex_, so run() always finds a
    // filter.
    std::unique_ptr<Quorvane::HostFilter> filter_;
    std::mutex mutex_;
};

}  // namespace

void bindOrientationFilter(py::module_& m) {
    py::class_<OrientationFilter>(
        m, "OrientationFilter",
        "The tracker's host orientation filter over recorded samples: 'standard' (the default "
        "filter) or 'robust' (gyroscope bias estimation, magnetic disturbance rejection). It "
        "keeps its state from one run() to the next.")
        .def(py::init<const std::string&>(), "profile"_a = "standard",
             "A fresh filter of the profile, 'standard' or 'robust'.")
        .def_property_readonly("profile", &OrientationFilter::profile, "'standard' or 'robust'.")
        .def("reset", &OrientationFilter::reset, "Starts over with a fresh filter.")
        .def("run", &OrientationFilter::run, "t"_a, "acc"_a, "gyr"_a, "mag"_a,
             "Runs the filter over N samples: t (N,) in seconds, acc (N, 3) in m/s^2, gyr "
             "(N, 3) in rad/s, mag (N, 3) in any unit. Returns the orientation of each sample, "
             "(N, 4) float32 w, x, y, z rotating world vectors (x north, y west, z up) into the "
             "sensor frame; the first samples are the identity while the filter warms up. "
             "Readings that are not finite are skipped by the filter.");
}

}  // namespace QuorvanePython
