#pragma once
// How the exported functions keep the last error: a failure on a handle is
// recorded on it, one without a handle for the calling thread, and then
// leaves as it came (or, for the fenlarkTry* companions, as a code).

#include "last_error.h"
#include "virtual_fenlark.h"

namespace Quorvane {

// Keeps the failure being handled as the handle's last error, or the
// thread's when there is no handle, and returns its code. Call only inside
// a catch block.
inline int recordFailure(VirtualFenlark* handle) noexcept {
    ErrorRecord record = classifyCurrent();
    const int code = record.code;
    if (handle)
        handle->setLastError(std::move(record));
    else
        setThreadError(std::move(record));
    return code;
}

// Runs the body of an exported function on `handle`; a failure is recorded
// and leaves as it came.
template <typename Body>
decltype(auto) onHandle(VirtualFenlark* handle, Body&& body) {
    try {
        return body();
    } catch (...) {
        recordFailure(handle);
        throw;
    }
}

// Likewise for a function without a handle: the thread's last error.
template <typename Body>
decltype(auto) withoutHandle(Body&& body) {
    try {
        return body();
    } catch (...) {
        recordFailure(nullptr);
        throw;
    }
}

// Runs `body` and returns FENLARK_OK, or the code of what it raised, which
// is recorded on `handle` (the thread for null). Never raises.
template <typename Body>
int codeOf(VirtualFenlark* handle, Body&& body) noexcept {
    try {
        body();
        return FENLARK_OK;
    } catch (...) {
        return recordFailure(handle);
    }
}

}  // namespace Quorvane
