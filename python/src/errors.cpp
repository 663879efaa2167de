/*
 * Turns C++ exceptions from the tracker library and the recording formats into Python exceptions.
 * bindErrors runs at import: it builds an IntEnum ErrorCode from kCodes, registers TrackerError as
 * a RuntimeError and RecordingError as an OSError, and keeps handles to all three. It then
 * installs a translator that maps TrackerFailure and any other std::exception to a TrackerError
 * with code and reason, format and write errors to RecordingError, and invalid_argument to
 * ValueError. failureOf and recordedFailure build TrackerFailure values from the library's last
 * recorded error.
 */
#include "errors.h"

#include <new>

#include "mcap.h"

namespace QuorvanePython {
namespace py = pybind11;
namespace {

using namespace pybind11::literals;

struct CodeName {
    const char* name;
    int code;
};

// Each name here becomes an ErrorCode member; codeObject returns a plain int for any code missing
// from this table.
constexpr CodeName kCodes[] = {
    {"OK", FENLARK_OK},
    {"BAD_ARGUMENT", FENLARK_ERROR_BAD_ARGUMENT},
    {"NOT_OPEN", FENLARK_ERROR_NOT_OPEN},
    {"STARTED", FENLARK_ERROR_STARTED},
    {"PERMISSION", FENLARK_ERROR_PERMISSION},
    {"BUSY", FENLARK_ERROR_BUSY},
    {"NO_REPLY", FENLARK_ERROR_NO_REPLY},
    {"NOT_TRACKER", FENLARK_ERROR_NOT_TRACKER},
    {"GONE", FENLARK_ERROR_GONE},
    {"NOT_FOUND", FENLARK_ERROR_NOT_FOUND},
    {"DEVICE", FENLARK_ERROR_DEVICE},
    {"NO_MEMORY", FENLARK_ERROR_NO_MEMORY},
    {"IO", FENLARK_ERROR_IO},
    {"INTERNAL", FENLARK_ERROR_INTERNAL},
    {"NOT_STARTED", kErrorNotStarted},
};

constexpr const char* kNotOpenAdvice = "the tracker is not open: call open() first";

// Set once at import, while the GIL is held; the module keeps them alive.
py::handle trackerErrorType;
py::handle errorCodeType;
py::handle recordingErrorType;

// kErrorNotStarted is not one of the library's codes, so it gets its own reason instead of going
// to fenlarkErrorName.
std::string reasonOf(int code) {
    return code == kErrorNotStarted ? "not started" : fenlarkErrorName(code);
}

// ErrorCode(code) for the codes it names; the plain int for codes of a
// newer library.
py::object codeObject(int code) {
    for (const CodeName& c : kCodes)
        if (c.code == code) return errorCodeType(code);
    return py::int_(code);
}

void raiseTrackerError(int code, const char* message) {
    try {
        // The instance is built first and then given code and reason, so an except clause can read
        // them as attributes.
        py::object error = trackerErrorType(message);
        error.attr("code") = codeObject(code);
        error.attr("reason") = reasonOf(code);
        PyErr_SetObject(trackerErrorType.ptr(), error.ptr());
    } catch (py::error_already_set& e) {
        e.restore();  // building the exception failed (no memory): that error goes up
    }
}

}  // namespace

TrackerFailure failureOf(VirtualFenlark* handle, const std::exception& raised) {
    char message[1024] = {};
    // Reads the library's last error code and its message into a zero-filled 1024-byte buffer.
    int code = fenlarkGetLastError(handle, message, sizeof message);
    std::string text = message;
    const std::string what = raised.what();
    // A record of an earlier failure when the library did not keep this one:
    // the raised message then stands alone.
    if (code == FENLARK_OK || text.find(what) == std::string::npos) {
        text = what;
        code = what.find("No Fenlarker open") != std::string::npos ? FENLARK_ERROR_NOT_OPEN
                                                                   : FENLARK_ERROR_INTERNAL;
    }
    // Every NOT_OPEN message gets the hint to call open() first.
    if (code == FENLARK_ERROR_NOT_OPEN) text += std::string(": ") + kNotOpenAdvice;
    return TrackerFailure(code, text);
}

TrackerFailure recordedFailure(VirtualFenlark* handle, const std::string& fallback) {
    char message[1024] = {};
    const int code = fenlarkGetLastError(handle, message, sizeof message);
    // A recorded OK or an empty message gives the fallback text. An empty message keeps the
    // recorded code, while OK becomes INTERNAL.
    if (code == FENLARK_OK || message[0] == '\0')
        return TrackerFailure(code == FENLARK_OK ? FENLARK_ERROR_INTERNAL : code, fallback);
    return TrackerFailure(code, message);
}

void bindErrors(py::module_& m) {
    py::list members;
    for (const CodeName& c : kCodes) members.append(py::make_tuple(c.name, c.code));
    py::object errorCode =
        py::module_::import("enum").attr("IntEnum")("ErrorCode", members, "module"_a = "quorvane");
    errorCode.attr("__doc__") =
        "Why the tracker library failed: TrackerError.code. The library's codes, and "
        "NOT_STARTED for read() or samples() on a tracker that was never started.";
    m.attr("ErrorCode") = errorCode;
    // release moves the reference into the file-scope handle, which keeps the enum alive alongside
    // the module attribute.
    errorCodeType = errorCode.release();

    py::object trackerError = py::reinterpret_borrow<py::object>(
        py::exception<TrackerFailure>(m, "TrackerError", PyExc_RuntimeError));
    trackerError.attr("__doc__") =
        "A failure reported by the tracker library. code: the ErrorCode, reason: its short "
        "name ('permission denied', 'in use by another program', 'no reply', ...); the "
        "message is the library's.";
    // For a TrackerError raised without them, by Python code.
    trackerError.attr("code") = errorCodeType(FENLARK_ERROR_INTERNAL);
    trackerError.attr("reason") = reasonOf(FENLARK_ERROR_INTERNAL);
    trackerErrorType = trackerError.release();

    // An OSError, as Python's own file functions raise for a file they
    // cannot read or write; a damaged or foreign file is one of those here.
    py::object recordingError = py::reinterpret_borrow<py::object>(
        py::exception<formats::FormatError>(m, "RecordingError", PyExc_OSError));
    recordingError.attr("__doc__") =
        "A recording that cannot be written or read: the message names the file and what is "
        "wrong (not found, not a recording, cut short in its header, disk full, ...).";
    recordingErrorType = recordingError.release();

    // Exceptions from pybind11 itself, Python errors already set and bad_alloc are rethrown and
    // handled elsewhere. The rest are caught from most to least specific, so std::exception only
    // takes what nothing above matched.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // A null exception_ptr rethrows nothing and leaves no Python error set.
            if (p) std::rethrow_exception(p);
        } catch (const py::builtin_exception&) {
            throw;  // pybind11's own ValueError, StopIteration, ...
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const TrackerFailure& e) {
            raiseTrackerError(e.code(), e.what());
        } catch (const formats::FormatError& e) {
            PyErr_SetString(recordingErrorType.ptr(), e.what());
        } catch (const formats::WriteError& e) {
            // Write errors share RecordingError with format errors, so one except clause covers
            // both reading and writing.
            PyErr_SetString(recordingErrorType.ptr(), e.what());
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const std::exception& e) {
            raiseTrackerError(FENLARK_ERROR_INTERNAL, e.what());
        }
    });
}

}  // namespace QuorvanePython
