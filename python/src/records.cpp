/*
 * Converts the tracker library's records to Python and numpy values and back. Calibration fields
 * are reached through a table of byte offsets into CalibrationData: calibrationDict reads every
 * listed field, and calibrationChanges checks a dict and turns it into offset and value pairs that
 * applyTo copies into a record later. Samples go out either as a Samples named tuple of column
 * arrays or one at a time through the Sample class. samplesTuple fetches the Samples type from the
 * imported quorvane module, so it relies on a Samples attribute there, such as the one bindRecords
 * sets on its module.
 */
#include "records.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace QuorvanePython {
namespace {

struct CalibrationField {
    const char* name;
    std::size_t offset;
    int size;  // 9: a 3 x 3 matrix, 3: a vector
};

// The ten calibration fields, looked up by exact name; size picks both the numpy shape and how
// many floats are copied at the offset.
const CalibrationField kCalibrationFields[] = {
    {"AR", offsetof(CalibrationData, AR), 9}, {"Ab", offsetof(CalibrationData, Ab), 3},
    {"Ak", offsetof(CalibrationData, Ak), 3}, {"GR", offsetof(CalibrationData, GR), 9},
    {"Gb", offsetof(CalibrationData, Gb), 3}, {"Gk", offsetof(CalibrationData, Gk), 3},
    {"GK", offsetof(CalibrationData, GK), 9}, {"MR", offsetof(CalibrationData, MR), 9},
    {"Mb", offsetof(CalibrationData, Mb), 3}, {"Mk", offsetof(CalibrationData, Mk), 3},
};

// Points into the record's own storage, so writing through the result changes the record.
float* fieldOf(CalibrationData& record, const CalibrationField& f) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(&record) + f.offset);
}

// The value as a float32 array of exactly the given shape.
py::array_t<float, py::array::c_style> shaped(py::handle value, const std::string& name,
                                              std::vector<py::ssize_t> shape) {
    // Null, with the Python error cleared, when value is no array of numbers.
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    // forcecast converts ints, lists or float64 arrays into float32; anything that cannot be
    // converted ends here.
    if (!a) throw py::value_error(name + " must be an array of numbers");
    // The shape must match exactly, so a flat 9-element array or one of shape (1, 3, 3) is
    // rejected for a matrix.
    const std::vector<py::ssize_t> got(a.shape(), a.shape() + a.ndim());
    if (got != shape) {
        std::string want, have;
        // Builds the comma lists for the message; for a wanted {3, 3} and a flat array of 9 this
        // gives "must have shape (3, 3), not (9)".
        for (py::ssize_t d : shape) want += (want.empty() ? "" : ", ") + std::to_string(d);
        for (py::ssize_t d : got) have += (have.empty() ? "" : ", ") + std::to_string(d);
        throw py::value_error(name + " must have shape (" + want + "), not (" + have + ")");
    }
    return a;
}

// A new float32 array of the shape, filled from the samples' field.
template <std::size_t N>
py::array_t<float> column(const std::vector<FenlarkSampleEx>& samples,
                          float (SensorSample::*field)[N]) {
    // One row per sample and N columns in row-major order, so each sample's N floats are copied as
    // a single block; no samples gives shape (0, N).
    py::array_t<float> a({static_cast<py::ssize_t>(samples.size()), static_cast<py::ssize_t>(N)});
    float* out = a.mutable_data();
    for (const FenlarkSampleEx& s : samples) {
        std::memcpy(out, s.sample.*field, sizeof(float) * N);
        out += N;
    }
    return a;
}

// Python floats in a tuple, used by the Sample properties instead of numpy arrays.
py::tuple floats(const float* values, int count) {
    py::tuple t(count);
    for (int i = 0; i < count; ++i) t[i] = values[i];
    return t;
}

}  // namespace

py::array_t<float> matrixArray(const float m[9]) {
    py::array_t<float> a({3, 3});
    std::memcpy(a.mutable_data(), m, sizeof(float) * 9);
    return a;
}

void matrixFrom(py::handle value, const char* name, float out[9]) {
    std::memcpy(out, shaped(value, name, {3, 3}).data(), sizeof(float) * 9);
}

py::dict calibrationDict(const CalibrationData& record) {
    // fieldOf needs a non-const record, so it reads a local copy; the arrays get their own data
    // through memcpy.
    CalibrationData copy = record;
    py::dict d;
    for (const CalibrationField& f : kCalibrationFields) {
        // Matrices become (3, 3) arrays and vectors (3,) arrays.
        if (f.size == 9) {
            d[f.name] = matrixArray(fieldOf(copy, f));
        } else {
            py::array_t<float> v(3);
            std::memcpy(v.mutable_data(), fieldOf(copy, f), sizeof(float) * 3);
            d[f.name] = v;
        }
    }
    return d;
}

// Changes are copied in the order the dict listed them, each writing exactly its field's float
// count at its offset.
void CalibrationChanges::applyTo(CalibrationData& record) const {
    for (const Change& c : changes_)
        std::memcpy(reinterpret_cast<char*>(&record) + c.offset, c.values.data(),
                    sizeof(float) * c.values.size());
}

// Every key and value is checked before anything is returned, so a bad entry raises without any
// record having been touched.
CalibrationChanges calibrationChanges(py::handle mapping) {
    if (!py::isinstance<py::dict>(mapping))
        throw py::value_error("the calibration must be a dict of arrays by field name");
    CalibrationChanges result;
    for (const auto& [key, value] : mapping.cast<py::dict>()) {
        // Keys are compared by their str(), so a non-string key whose text is a field name is
        // accepted.
        const std::string name = py::str(key);
        const CalibrationField* field = nullptr;
        for (const CalibrationField& f : kCalibrationFields)
            if (name == f.name) field = &f;
        if (!field)
            throw py::value_error("unknown calibration field '" + name +
                                  "' (fields: AR Ab Ak GR Gb Gk GK MR Mb Mk)");
        const auto shape =
            field->size == 9 ? std::vector<py::ssize_t>{3, 3} : std::vector<py::ssize_t>{3};
        const auto a = shaped(value, "calibration field " + name, shape);
        // The floats are copied out of the array, so the result does not depend on the Python
        // object afterwards.
        result.changes_.push_back(
            {field->offset, std::vector<float>(a.data(), a.data() + field->size)});
    }
    return result;
}

// The scalar columns are filled in one pass; the 3- and 4-wide columns come from column.
py::object samplesTuple(const std::vector<FenlarkSampleEx>& samples) {
    const auto n = static_cast<py::ssize_t>(samples.size());
    py::array_t<uint32_t> timestamps(n), rawTicks(n);
    py::array_t<float> temperature(n);
    py::array_t<double> hostTime(n);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        timestamps.mutable_data()[i] = samples[i].sample.timestamp;
        temperature.mutable_data()[i] = samples[i].sample.temperature;
        hostTime.mutable_data()[i] = samples[i].hostTime;
        rawTicks.mutable_data()[i] = samples[i].rawTicks;
    }
    // The type is imported on every call rather than kept.
    const py::object type = py::module_::import("quorvane").attr("Samples");
    return type(timestamps, column(samples, &SensorSample::acc),
                column(samples, &SensorSample::gyr), column(samples, &SensorSample::mag),
                column(samples, &SensorSample::quat), temperature, hostTime, rawTicks);
}

void bindRecords(py::module_& m) {
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    py::object samples =
        namedtuple("Samples", "timestamp acc gyr mag quat temperature host_time raw_ticks");
    // Makes the type report quorvane as its module instead of collections.
    samples.attr("__module__") = "quorvane";
    samples.attr("__doc__") =
        "Samples in arrival order, one row each: timestamp (uint32, device clock in 100 us "
        "ticks, wrapping at 2**32, increasing across a reconnect), acc (m/s^2), gyr (rad/s), "
        "mag (N, 3 float32), quat (N, 4 float32, w x y z, rotating world vectors into the "
        "sensor frame), temperature (N float32, deg C), host_time (N float64: seconds of the "
        "host's monotonic clock, time.monotonic(), at which the tracker took the sample, "
        "free of the USB and scheduling delays of its arrival) and raw_ticks (uint32, the "
        "device clock as the tracker sent it, restarting at 0 after a power cycle).";
    m.attr("Samples") = samples;

    // Every property is read-only; vector fields come back as tuples of floats.
    py::class_<FenlarkSampleEx>(m, "Sample",
                                "One measurement, as samples() yields it. Fields as in Samples.")
        .def_property_readonly(
            "timestamp", [](const FenlarkSampleEx& s) { return s.sample.timestamp; },
            "Device clock in 100 us ticks; wraps at 2**32; increases across a reconnect.")
        .def_property_readonly(
            "acc", [](const FenlarkSampleEx& s) { return floats(s.sample.acc, 3); },
            "Accelerometer x, y, z (specific force, m/s^2).")
        .def_property_readonly(
            "gyr", [](const FenlarkSampleEx& s) { return floats(s.sample.gyr, 3); },
            "Gyroscope x, y, z (rad/s).")
        .def_property_readonly(
            "mag", [](const FenlarkSampleEx& s) { return floats(s.sample.mag, 3); },
            "Magnetometer x, y, z.")
        .def_property_readonly(
            "quat", [](const FenlarkSampleEx& s) { return floats(s.sample.quat, 4); },
            "Orientation w, x, y, z: rotates world vectors into the sensor frame.")
        .def_property_readonly(
            "temperature", [](const FenlarkSampleEx& s) { return s.sample.temperature; },
            "Temperature (deg C).")
        .def_property_readonly(
            "host_time", [](const FenlarkSampleEx& s) { return s.hostTime; },
            "Seconds of the host's monotonic clock (time.monotonic()) at which the tracker "
            "took the sample.")
        .def_property_readonly(
            "raw_ticks", [](const FenlarkSampleEx& s) { return s.rawTicks; },
            "The device clock as the tracker sent it (100 us ticks).")
        .def(
            "__repr__",
            [](const FenlarkSampleEx& s) {
                // Only the timestamp and the orientation are shown, to keep the repr short.
                return py::str("Sample(timestamp={}, quat={})")
                    .format(s.sample.timestamp, floats(s.sample.quat, 4));
            },
            "The timestamp and the orientation.");
}

}  // namespace QuorvanePython
