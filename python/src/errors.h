// The library's failures as Python exceptions. TrackerError carries the
// library's reason: code (a quorvane.ErrorCode) and reason (its short name),
// taken from the library's last-error record of the failing call.
// RecordingError is a recording's: its message names the file.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "quorvane.h"

namespace QuorvanePython {

// Not a library code: read() or samples() on a tracker that was never
// started since it was opened. Outside the library's range of codes.
constexpr int kErrorNotStarted = 64;

// A failure bound for Python as TrackerError with its code.
class TrackerFailure : public std::runtime_error {
  public:
    TrackerFailure(int code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// The failure the library raised as `raised` from a call on handle, with the
// code and message it recorded on the handle (the calling thread's record
// for a null handle), and what to do about it where the message does not
// say. Does not block; call right after the failing call, before another
// call on the handle.
TrackerFailure failureOf(VirtualFenlark* handle, const std::exception& raised);
// The failure the library recorded for the last call on handle that
// reported it by its result (fenlarkOpen); fallback when nothing was recorded.
TrackerFailure recordedFailure(VirtualFenlark* handle, const std::string& fallback);

// Declares TrackerError, ErrorCode and RecordingError in the module and turns
// the library's exceptions into Python ones: std::invalid_argument into
// ValueError, the recordings' formats::FormatError and WriteError into
// RecordingError (an OSError), TrackerFailure and the other errors into
// TrackerError.
void bindErrors(pybind11::module_& m);

}  // namespace QuorvanePython
