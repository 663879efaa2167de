// The Python module "quorvane": discovery, trackers, the host orientation
// filter and Euler angles, with the library's failures as Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "errors.h"
#include "quorvane.h"
#include "records.h"
#include "signature_types.h"

namespace QuorvanePython {
namespace {

#ifndef QUORVANE_PYTHON_EXECUTABLE
// Text used when the build names no interpreter. It goes into the ImportError as the interpreter
// the module was built for.
#define QUORVANE_PYTHON_EXECUTABLE "the interpreter it was configured with"
#endif

// numpy is needed by every read: an interpreter without it fails here, at
// import, naming the interpreter the module was built for. Setting up
// pybind11's numpy access here, while the import holds the GIL, also keeps
// two threads' first reads from deadlocking in that lazy set-up (a
// function-local static) against the numpy import it makes.
void requireNumpy() {
    // A failure in any of the three steps lands in the catch below and becomes an ImportError: the
    // numpy import, the first float dtype, or the first uint32 array.
    try {
        py::module_::import("numpy");
        (void)py::dtype::of<float>();
        (void)py::array_t<uint32_t>(0);
    } catch (py::error_already_set& e) {
        // The numpy error's text is kept as a string so the message can quote it after the imports
        // below have run more Python.
        const std::string why = e.what();
        const py::module_ os = py::module_::import("os");
        const std::string running = py::str(py::module_::import("sys").attr("executable"));
        const std::string builtFor = QUORVANE_PYTHON_EXECUTABLE;
        // Compares the running interpreter with the configured one by the file each path names, so
        // two paths to one interpreter (a symlink) count as the same. When either path does not
        // exist, samefile raises and the answer is false.
        const auto same = [&] {
            try {
                return os.attr("path").attr("samefile")(running, builtFor).cast<bool>();
            } catch (py::error_already_set&) {
                return false;  // one of them is not there
            }
        };
        std::string message = "quorvane needs numpy, which this interpreter (" + running +
                              ") cannot import: " + why + ". The module was built for " + builtFor +
                              "; ";
        // With the same interpreter only numpy is missing, so the advice is to install it. With a
        // different interpreter, the choice is to run the configured one or to rebuild for this
        // one.
        message += same() ? "install numpy for it (apt install python3-numpy)."
                          : "run it with that interpreter, or install numpy for this one and "
                            "build the module for it with cmake -DPython3_EXECUTABLE=" +
                                running + ".";
        // Raised from module initialisation, so `import quorvane` itself fails with this
        // ImportError.
        throw py::import_error(message);
    }
}

DeviceList listTrackers() {
    // Room for 16 devices at first. A negative count means the buffer was too small, and the loop
    // grows it fourfold (16, 64, 256, ...) and asks again until the list fits.
    std::vector<DeviceInfo> found(16);
    int count;
    {
        // Discovery blocks, so the GIL is released meanwhile. A library exception becomes a
        // TrackerFailure taken from the calling thread's record, since there is no handle.
        py::gil_scoped_release release;
        try {
            while ((count = fenlarkGetDeviceList(found.data(),
                                                 static_cast<uint32_t>(found.size()))) < 0)
                found.resize(found.size() * 4);
        } catch (const std::exception& e) {
            throw failureOf(nullptr, e);
        }
    }
    const py::object type = py::module_::import("quorvane").attr("DeviceInfo");
    py::list result;
    for (int i = 0; i < count; ++i) {
        const DeviceInfo& d = found[static_cast<std::size_t>(i)];
        // port and id are fixed arrays that need not end in a NUL. strnlen stops at the array's
        // size, so a full array gives a string of exactly that length.
        result.append(type(std::string(d.port, strnlen(d.port, sizeof d.port)),
                           std::string(d.id, strnlen(d.id, sizeof d.id)),
                           py::make_tuple(d.firmwareMajor, d.firmwareMinor)));
    }
    return DeviceList{std::move(result)};
}

py::array_t<float> euler(const ArrayLike& value) {
    const auto q =
        py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value.value);
    // Only the last axis is checked: (10, 4) gives (10, 3) and (4,) gives (3,), while a 0-d value
    // or (10, 3) raises. ensure returns null for values it cannot convert to float32.
    if (!q || q.ndim() == 0 || q.shape(q.ndim() - 1) != 4)
        throw py::value_error("quat must be an array of quaternions, shape (..., 4)");
    std::vector<py::ssize_t> shape(q.shape(), q.shape() + q.ndim());
    shape.back() = 3;
    py::array_t<float> out(shape);
    const py::ssize_t n = q.size() / 4;
    const float* in = q.data();
    float* e = out.mutable_data();
    // One zeroed sample is reused for every row, and only its quaternion is overwritten each time.
    SensorSample s{};
    // n counts quaternions over all leading axes: shape (2, 5, 4) gives n = 10. Row i is read at
    // in + 4i and written at e + 3i, because both arrays are C-contiguous.
    for (py::ssize_t i = 0; i < n; ++i) {
        std::memcpy(s.quat, in + 4 * i, sizeof s.quat);
        fenlarkEulerOri(&s, e + 3 * i);
    }
    return out;
}

}  // namespace
}  // namespace QuorvanePython

PYBIND11_MODULE(quorvane, m) {
    using namespace QuorvanePython;
    m.doc() =
        "Trackers and the host orientation filter from Python: list_trackers(), Tracker, "
        "OrientationFilter, euler(); recordings: Recorder, Tracker.record(), load(), "
        "iter_chunks(); failures raise TrackerError with an ErrorCode, or RecordingError.";
    // Runs first, so a missing numpy stops the import before anything is registered.
    requireNumpy();
    bindErrors(m);

    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    py::object deviceInfo = namedtuple("DeviceInfo", "port id firmware");
    // Makes the class name itself quorvane.DeviceInfo instead of the collections module's.
    deviceInfo.attr("__module__") = "quorvane";
    deviceInfo.attr("__doc__") =
        "An attached tracker: port (device path), id (identification string), firmware "
        "(major, minor).";
    m.attr("DeviceInfo") = deviceInfo;
    bindRecords(m);

    m.def("list_trackers", &listTrackers,
          "Finds and identifies every attached tracker; a list of DeviceInfo. Blocks about "
          "0.15 s per tracker.");
    m.def("euler", &euler, py::arg("quat"),
          "Yaw, pitch and roll in radians (yaw in [0, 2 pi)) of quaternions w, x, y, z: an "
          "array (..., 4) gives (..., 3) float32.");
    // Must come before bindRecorder, which fetches m.attr("Tracker") to add record() to it.
    bindTracker(m);
    bindRecorder(m);
    bindRecordingReader(m);
    bindOrientationFilter(m);
}
