// quorvane.Tracker and its sample iterator.
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "bindings.h"
#include "records.h"
#include "signature_types.h"
#include "tracker.h"

namespace QuorvanePython {
namespace {

using namespace pybind11::literals;

// Holds the tracker, so it lives as long as an iteration over it.
struct SampleIterator {
    // Cast back to Tracker& on each __next__; because it is a Python reference, the wrapper and
    // the Tracker inside it stay alive while the iterator exists.
    py::object tracker;
    // Only the first sample asked for raises for a tracker that is not open
    // or not started; later, a tracker closed by another thread ends it.
    bool begun = false;
};

// The Python object of a tracker that Python holds already.
py::object wrapperOf(Tracker& t) {
    // t is already owned by a Python object, so pybind11 finds the instance it registered for t
    // and returns that wrapper; the reference policy means no second owner is created.
    return py::cast(t, py::return_value_policy::reference);
}

// By FENLARK_STREAM_* value.
constexpr const char* kStateNames[] = {"stopped", "running", "stalled", "port_gone",
                                       "reconnecting"};

// Indexed by the library's filter profile number: 0 standard, 1 robust.
constexpr const char* kProfileNames[] = {"standard", "robust"};

// Exact, case-sensitive match: "robust" gives 1, while "Robust" or "fast" raises ValueError before
// any device command.
int profileNumber(const std::string& name) {
    for (int i = 0; i < 2; ++i)
        if (name == kProfileNames[i]) return i;
    throw py::value_error("filter profile must be 'standard' or 'robust', not '" + name + "'");
}

using BoresightMode = std::variant<std::string, long>;

// Names and numbers map to the same modes: "object" and 2 both give 2. An unknown name falls
// through the string branch to the raise, as do the numbers 0 and 4.
int boresightMode(const BoresightMode& mode) {
    if (const auto* name = std::get_if<std::string>(&mode)) {
        if (*name == "heading") return 1;
        if (*name == "object") return 2;
        if (*name == "alignment") return 3;
    } else {
        const long number = std::get<long>(mode);
        if (number >= 1 && number <= 3) return static_cast<int>(number);
    }
    // The message shows the repr of the value the caller passed, so a string appears quoted and a
    // number bare.
    throw py::value_error("boresight mode must be 'heading', 'object', 'alignment' or 1..3, not " +
                          std::string(py::repr(py::cast(mode))));
}

// Bounds are inclusive and the value comes back unchanged, so the caller narrows it only after the
// check: frequency 2048 raises "frequency must be 0..2047, not 2048", and nothing is sent to the
// device.
long inRange(const char* name, long value, long low, long high) {
    if (value < low || value > high)
        throw py::value_error(std::string(name) + " must be " + std::to_string(low) + ".." +
                              std::to_string(high) + ", not " + std::to_string(value));
    return value;
}

// Each config getter reads the whole configuration with one fenlarkGetConfig under the command
// lock and picks out one field.
SensorConfig configOf(Tracker& t) {
    return t.call([](VirtualFenlark* h) {
        SensorConfig c;
        fenlarkGetConfig(h, &c);
        return c;
    });
}

// Reads the configuration, changes one field and writes it, in one go.
void changeConfig(Tracker& t, const std::function<void(SensorConfig&)>& change) {
    // Read, change and write run inside one call, so no other command of this tracker can run
    // between the get and the set and have its change overwritten by a stale copy.
    t.call([&](VirtualFenlark* h) {
        SensorConfig c;
        fenlarkGetConfig(h, &c);
        change(c);
        fenlarkSetConfig(h, &c);
    });
}

using Class = py::class_<Tracker>;

void bindConfig(Class& c) {
    c.def_property(
        "channels", [](Tracker& t) { return configOf(t).channels; },
        [](Tracker& t, long v) {
            // 0x7FF covers bits 0..10, the eleven channels the docstring names; after the range
            // check the narrowing cast cannot truncate.
            const auto mask = static_cast<int32_t>(inRange("channels", v, 0, 0x7FF));
            changeConfig(t, [&](SensorConfig& s) { s.channels = mask; });
        },
        "Channel mask: bits 0-2 magnetometer, 3-5 accelerometer, 6-8 gyroscope, 9 temperature, "
        "10 the orientation computed on the device. Setting it is a device command.");
    c.def_property(
        "frequency", [](Tracker& t) { return configOf(t).frequency; },
        [](Tracker& t, long v) {
            // After the check, 0..2047 fits in uint16_t unchanged.
            const auto hz = static_cast<uint16_t>(inRange("frequency", v, 0, 2047));
            changeConfig(t, [&](SensorConfig& s) { s.frequency = hz; });
        },
        "Output frequency in Hz, 0..2047 (device command when set).");
    c.def_property(
        "mag_divider", [](Tracker& t) { return configOf(t).magDivider; },
        [](Tracker& t, long v) {
            const auto divider = static_cast<uint8_t>(inRange("mag_divider", v, 0, 7));
            changeConfig(t, [&](SensorConfig& s) { s.magDivider = divider; });
        },
        "Magnetometer divider setting, 0..7 (device command when set).");
    // The device stores the flag as a number; the getter turns any nonzero value into True.
    c.def_property(
        "raw", [](Tracker& t) { return configOf(t).raw != 0; },
        [](Tracker& t, bool v) { changeConfig(t, [&](SensorConfig& s) { s.raw = v; }); },
        "RAW mode: 16-bit integer readings instead of calibrated values (device command when "
        "set).");
    c.def_property(
        "auto_start", [](Tracker& t) { return configOf(t).autoStart != 0; },
        [](Tracker& t, bool v) { changeConfig(t, [&](SensorConfig& s) { s.autoStart = v; }); },
        "Stream after power-up (device command when set).");
    c.def_property(
        "ascii", [](Tracker& t) { return configOf(t).ascii != 0; },
        [](Tracker& t, bool v) { changeConfig(t, [&](SensorConfig& s) { s.ascii = v; }); },
        "ASCII output instead of binary packets (device command when set).");
    c.def(
        "save_settings",
        [](Tracker& t) { t.call([](VirtualFenlark* h) { fenlarkSaveSettings(h); }); },
        "Makes the tracker store its current settings (device command).");
}

void bindCalibration(Class& c) {
    c.def_property(
        "calibration",
        [](Tracker& t) {
            // The record is copied out under the command lock and converted to a dict after the
            // lock is released.
            const CalibrationData record = t.call([](VirtualFenlark* h) {
                CalibrationData r;
                fenlarkGetCalib(h, &r);
                return r;
            });
            return CalibrationDict{calibrationDict(record)};
        },
        [](Tracker& t, const CalibrationDict& fields) {
            // Checked before the device is asked anything.
            const CalibrationChanges changes = calibrationChanges(fields.value);
            // Fetching the record first means that fields the dict does not name keep their values
            // on the device. fenlarkSetCalib's result is returned from the lambda but dropped by
            // the setter.
            t.call([&](VirtualFenlark* h) {
                CalibrationData record;
                fenlarkGetCalib(h, &record);
                changes.applyTo(record);
                return fenlarkSetCalib(h, &record);
            });
        },
        "The calibration record: a dict of float32 arrays AR, GR, GK, MR (3, 3) and Ab, Ak, "
        "Gb, Gk, Mb, Mk (3,). Assigning a dict replaces the fields it names and keeps the "
        "others. Device commands.");

    using GetMatrix = bool (*)(VirtualFenlark*, float*);
    using SetMatrix = bool (*)(VirtualFenlark*, const float*);
    using GetFlag = int (*)(VirtualFenlark*);
    using SetFlag = bool (*)(VirtualFenlark*, int);
    // One table row per device matrix drives both of that matrix's properties, so all three get
    // the same binding code.
    const struct {
        const char* name;
        const char* flag;
        GetMatrix get;
        SetMatrix set;
        GetFlag getFlag;
        SetFlag setFlag;
    } matrices[] = {
        {"ka", "ka_enabled", fenlarkGetKa, fenlarkSetKa, fenlarkGetKaStatus, fenlarkSetKaStatus},
        {"kg", "kg_enabled", fenlarkGetKg, fenlarkSetKg, fenlarkGetKgStatus, fenlarkSetKgStatus},
        {"km", "km_enabled", fenlarkGetKm, fenlarkSetKm, fenlarkGetKmStatus, fenlarkSetKmStatus},
    };
    for (const auto& m : matrices) {
        // The table is local to this function, so the lambdas capture the function pointers and
        // this string by value, never m itself.
        const std::string name = m.name;
        c.def_property(
            m.name,
            [get = m.get](Tracker& t) {
                // Nine floats hold the 3x3 matrix that the getter fills and matrixArray turns into
                // an array.
                float values[9];
                t.call([&](VirtualFenlark* h) { return get(h, values); });
                return matrixArray(values);
            },
            [set = m.set, name](Tracker& t, const ArrayLike& value) {
                float values[9];
                // Conversion runs before t.call, so the device is asked nothing until the value
                // has been converted.
                matrixFrom(value.value, name.c_str(), values);
                t.call([&](VirtualFenlark* h) { return set(h, values); });
            },
            ("Device matrix " + name + " (3, 3 float32; device commands).").c_str());
        c.def_property(
            m.flag,
            [get = m.getFlag](Tracker& t) {
                // The library reports the flag as an int; any nonzero value reads as True.
                return t.call([&](VirtualFenlark* h) { return get(h) != 0; });
            },
            [set = m.setFlag](Tracker& t, bool on) {
                t.call([&](VirtualFenlark* h) { return set(h, on ? 1 : 0); });
            },
            ("Whether the device applies " + name + " (device commands).").c_str());
    }
}

void bindOrientation(Class& c) {
    c.def_property(
        "boresight_enabled",
        [](Tracker& t) {
            return t.call([](VirtualFenlark* h) { return fenlarkGetBoresight(h); }) != 0;
        },
        [](Tracker& t, bool on) {
            t.call([&](VirtualFenlark* h) { return fenlarkSetBoresight(h, on ? 1 : 0); });
        },
        "Whether reported orientations are re-referenced by boresight(). Written to a stopped "
        "tracker at once, to a started one at stop().");
    c.def(
        "boresight",
        [](Tracker& t, const BoresightMode& mode) {
            // The mode is resolved before the command lock is taken, so a bad mode raises
            // ValueError without touching the device.
            const int m = boresightMode(mode);
            t.call([&](VirtualFenlark* h) { return fenlarkBoresight(h, m); });
        },
        "mode"_a,
        "Takes the newest orientation as reference and enables the boresight: 'heading' (1) "
        "removes its yaw, 'object' (2) makes it read as its pure yaw, 'alignment' (3) makes it "
        "read as the identity.");
    c.def_property(
        "jitter_reduction",
        [](Tracker& t) {
            return t.call([](VirtualFenlark* h) { return fenlarkGetJitterStatus(h); }) != 0;
        },
        [](Tracker& t, bool on) {
            t.call([&](VirtualFenlark* h) { return fenlarkSetJitterStatus(h, on ? 1 : 0); });
        },
        "Whether the host filter's process noise shrinks while the tracker rests.");
    // Bound to Tracker's own methods, since the tracker keeps c itself, which the library cannot
    // read back.
    c.def_property("jitter_params", &Tracker::jitterParams, &Tracker::setJitterParams,
                   "Jitter reduction parameters (alpha, threshold, c): alpha the weight of the "
                   "newest gyroscope reading in the low-pass (default 0.98), threshold in "
                   "(rad/s)^2 below which the tracker counts as still (default 0.008), c the "
                   "gain's rate of change (default 0.7). What it reads can be assigned back. "
                   "Values that are not finite, and c = 0, raise ValueError.");
    c.def_property(
        "filter_profile",
        [](Tracker& t) {
            const int p = t.call([](VirtualFenlark* h) { return fenlarkGetFilterProfile(h); });
            // Any profile number other than 1 reads as 'standard'.
            return std::string(kProfileNames[p == 1 ? 1 : 0]);
        },
        [](Tracker& t, const std::string& name) {
            const int p = profileNumber(name);
            t.call([&](VirtualFenlark* h) { return fenlarkSetFilterProfile(h, p); });
        },
        "Host filter used when the tracker sends no orientation: 'standard' or 'robust'. Takes "
        "effect at the next start().");
}

void bindStream(Class& c) {
    c.def("start", &Tracker::start, "Starts the stream and the acquisition thread.");
    c.def(
        "stop", [](Tracker& t) { t.call([](VirtualFenlark* h) { return fenlarkStop(h); }); },
        "Ends the stream and stores the boresight and jitter settings on the device. On a "
        "tracker that was unplugged it only releases the port.");
    c.def_property_readonly(
        "stream_state",
        [](Tracker& t) {
            const int s = t.call([](VirtualFenlark* h) { return fenlarkGetStreamState(h); });
            // A state number outside 0..4 is shown as 'stopped' rather than indexing past the
            // table.
            return std::string(kStateNames[s >= 0 && s <= 4 ? s : 0]);
        },
        "'stopped', 'running', 'stalled' (no packet for 0.5 s), 'reconnecting' (unplugged or "
        "silent, looked for again; see reconnect) or 'port_gone' (unplugged, reconnect off).");
    c.def_property(
        "reconnect",
        [](Tracker& t) {
            return t.call([](VirtualFenlark* h) { return fenlarkGetReconnect(h); }) != 0;
        },
        [](Tracker& t, bool on) {
            // The bool becomes 1 or 0 for the library.
            t.call([&](VirtualFenlark* h) { fenlarkSetReconnect(h, on ? 1 : 0, 0); });
        },
        "Whether a started tracker whose port hangs up or whose stream stays silent (1 s) is "
        "looked for again, on any port, and streams on when it is back (default True): "
        "samples() and read() go on, timestamps keep increasing, and what was written to it "
        "since the last save_settings() is written again. Off, the stream ends unplugged "
        "('port_gone'). Takes effect at once; no device command.");
    c.def(
        "read",
        [](Tracker& t, long n, std::optional<double> timeout) {
            // Checked before the cast to size_t, where -1 would otherwise become a huge count.
            if (n < 0) throw py::value_error("n must not be negative");
            // Uses the default WhenIdle::Raise, so a tracker that is not open or not started
            // raises instead of returning an empty result.
            return SamplesObject{samplesTuple(t.read(static_cast<std::size_t>(n), timeout))};
        },
        "n"_a, "timeout"_a = py::none(),
        "The next n samples not yet read, as Samples of numpy arrays (host_time: when the "
        "tracker took each, in seconds of time.monotonic(); raw_ticks: its clock as sent). "
        "Returns fewer when timeout seconds pass (None: no limit) or the stream ends (stop, "
        "close, or an unplug with reconnect off; a reconnect does not end it); "
        "after a stop, what arrived before it is still handed out. Threads may read one "
        "tracker at once: each sample goes to one of them. TrackerError when the tracker is "
        "not open or was not started.");
    // Passes the existing Python wrapper, so the iterator holds a reference to the tracker for as
    // long as it lives.
    c.def(
        "samples", [](Tracker& t) { return SampleIterator{wrapperOf(t)}; },
        "An iterator of the samples not yet read, as they arrive; it goes on across a "
        "reconnect. It ends once the tracker is stopped, closed or unplugged with reconnect "
        "off (by another thread too) and every sample it "
        "delivered was taken. Its first step raises TrackerError when the tracker is not open "
        "or was not started.");
}

}  // namespace

void bindTracker(py::module_& m) {
    py::class_<SampleIterator>(m, "SampleIterator", "Yields Sample objects; see Tracker.samples.")
        .def(
            "__iter__", [](SampleIterator& it) -> SampleIterator& { return it; },
            py::return_value_policy::reference_internal, "The iterator itself.")
        .def(
            "__next__",
            [](SampleIterator& it) {
                // Only the first step may raise for a tracker that is idle. Later steps use End,
                // so a stop or close from another thread yields an empty read, which becomes
                // StopIteration.
                const auto idle = it.begun ? Tracker::WhenIdle::End : Tracker::WhenIdle::Raise;
                it.begun = true;
                // One sample with no timeout: read blocks, without the GIL, until a sample arrives
                // or the stream ends.
                const auto one = it.tracker.cast<Tracker&>().read(1, std::nullopt, idle);
                if (one.empty()) throw py::stop_iteration();
                return one.front();
            },
            "The next sample; waits for it without the GIL. StopIteration once the stream "
            "has ended.");

    Class c(m, "Tracker",
            "A tracker on a serial port. port None: the first that identifies as a tracker. "
            "ring: samples buffered between the acquisition thread and the reader. As a "
            "context manager it opens on entry, and stops and closes on exit.");
    // The ring length is checked by the constructor; its std::invalid_argument reaches Python as
    // ValueError through pybind11's standard translation.
    c.def(py::init<std::optional<std::string>, long>(), "port"_a = py::none(), "ring"_a = 100,
          "A closed tracker for the device path port (None: the first tracker found) with a "
          "ring of 2..65535 samples.");
    c.def("open", &Tracker::open,
          "Connects and reads the device's configuration. Without a port: the first tracker "
          "list_trackers() finds that opens. TrackerError with the library's reason (code, "
          "reason) when none does.");
    c.def("close", &Tracker::close, "Stops a started tracker and releases the port.");
    c.def(
        "__enter__",
        [](Tracker& t) -> Tracker& {
            // Opens and then returns the same object, so `with Tracker() as t` binds t to the
            // wrapper that was constructed.
            t.open();
            return t;
        },
        py::return_value_policy::reference, "Opens the tracker.");
    c.def(
        "__exit__", [](Tracker& t, const py::args&) { t.close(); }, "Stops and closes.");
    c.def_property_readonly("port", &Tracker::port,
                            "The device path: the one asked for, or once open() found a "
                            "tracker itself, the one it opened; None before that.");
    c.def_property_readonly(
        "id",
        [](Tracker& t) {
            // The zeroed 8-byte buffer, read through strnlen, gives the right length whether or
            // not the library terminates the string: "AB" followed by zeros yields "AB".
            char id[8] = {};
            t.call([&](VirtualFenlark* h) { fenlarkGetID(h, id); });
            return std::string(id, strnlen(id, sizeof id));
        },
        "The tracker's identification string.");
    // Each helper adds its own group of properties and methods to the same class object.
    bindConfig(c);
    bindCalibration(c);
    bindOrientation(c);
    bindStream(c);
}

}  // namespace QuorvanePython
