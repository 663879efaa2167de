#pragma once
// Reason codes and messages for the last failure, kept beside the exceptions
// that the exported functions raise: per handle in the tracker object, per
// thread for calls without a handle. See "Error codes" in quorvane.h.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "quorvane.h"

namespace Quorvane {

struct ErrorRecord {
    int code = FENLARK_OK;
    std::string message;
};

// A failure whose FENLARK_ERROR_* code is known where it is raised.
class CodedError : public std::runtime_error {
  public:
    CodedError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// The code and message for a failure raised by the library (or by the
// standard library under it). Does not throw.
ErrorRecord classify(const std::exception& failure) noexcept;
// Likewise for the exception being handled; call only inside a catch block.
ErrorRecord classifyCurrent() noexcept;

// FENLARK_ERROR_* for a FENLARK_PORT_* reason of discovery.
int errorForPortProblem(int32_t reason);

// The calling thread's last failure of a call without a handle.
void setThreadError(ErrorRecord record) noexcept;
const ErrorRecord& threadError() noexcept;

// Copies `record.message`, cut to size - 1 characters and terminated, to
// `message` when it is not null and size is not 0; returns record.code.
int copyError(const ErrorRecord& record, char* message, uint32_t size) noexcept;

// fenlarkErrorName.
const char* errorName(int code) noexcept;

}  // namespace Quorvane
