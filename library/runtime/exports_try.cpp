// The companions that never raise: each runs its raising function and
// returns FENLARK_OK or the FENLARK_ERROR_* code of the failure, which the
// last-error calls then tell in words. For C callers, whom an exception
// would abort.
#include "export_guard.h"
#include "quorvane.h"

using Quorvane::codeOf;

namespace {

// A null out-pointer is a bad argument like any other. Taken before the
// function runs (`auto& result = out(p); result = f();`): in `out(p) = f()`
// the call would come first, and a handle it created would be lost.
template <typename T>
T& out(T* p) {
    if (!p) throw std::invalid_argument("fenlark: null result pointer");
    return *p;
}

}  // namespace

extern "C" {

// No handle exists yet, so nullptr goes to codeOf. The pointer check runs before the list is
// gathered, so a null `found` fails before any device is touched.
QUORVANE_API int fenlarkTryGetDeviceList(DeviceInfo* list, uint32_t maxCount, int* found) {
    return codeOf(nullptr, [&] {
        auto& result = out(found);
        // The return value is the count of devices found. If fenlarkGetDeviceList raises, the
        // assignment never happens and *found keeps whatever the caller had in it.
        result = fenlarkGetDeviceList(list, maxCount);
    });
}

QUORVANE_API int fenlarkTryCreate(uint16_t length, VirtualFenlark** handle) {
    return codeOf(nullptr, [&] {
        auto& result = out(handle);
        // *handle is written only after fenlarkCreate has returned. When creation raises, the
        // caller's pointer stays as it was rather than being set to a half-made object.
        result = fenlarkCreate(length);
    });
}

QUORVANE_API int fenlarkTryOpen(VirtualFenlark* handle, const SensorConfig* config,
                                const char* port) {
    // This companion does not go through codeOf. It treats any nonzero return of fenlarkOpen as
    // failure.
    if (fenlarkOpen(handle, config, port) == 0) return FENLARK_OK;
    // The null buffer and size 0 ask fenlarkGetLastError for the code alone, without the message
    // text. The code is the one recorded against this handle by the failed open.
    return fenlarkGetLastError(handle, nullptr, 0);
}

QUORVANE_API int fenlarkTryClose(VirtualFenlark* handle) {
    // Each handle-taking companion passes its handle to codeOf, so a failure is recorded against
    // that tracker. The argument pointers go through unchecked here; their rules belong to the
    // raising function.
    return codeOf(handle, [&] { fenlarkClose(handle); });
}
QUORVANE_API int fenlarkTryStart(VirtualFenlark* handle) {
    return codeOf(handle, [&] { fenlarkStart(handle); });
}
QUORVANE_API int fenlarkTryStop(VirtualFenlark* handle) {
    return codeOf(handle, [&] { fenlarkStop(handle); });
}

QUORVANE_API int fenlarkTryGetID(VirtualFenlark* handle, char* id) {
    // `id` is passed as given. How many bytes it must hold is fenlarkGetID's rule, not checked
    // here.
    return codeOf(handle, [&] { fenlarkGetID(handle, id); });
}
QUORVANE_API int fenlarkTryGetConfig(VirtualFenlark* handle, SensorConfig* config) {
    return codeOf(handle, [&] { fenlarkGetConfig(handle, config); });
}
QUORVANE_API int fenlarkTrySetConfig(VirtualFenlark* handle, const SensorConfig* config) {
    return codeOf(handle, [&] { fenlarkSetConfig(handle, config); });
}
QUORVANE_API int fenlarkTrySaveSettings(VirtualFenlark* handle) {
    return codeOf(handle, [&] { fenlarkSaveSettings(handle); });
}

QUORVANE_API int fenlarkTryGetCalib(VirtualFenlark* handle, CalibrationData* calibration) {
    return codeOf(handle, [&] { fenlarkGetCalib(handle, calibration); });
}
QUORVANE_API int fenlarkTrySetCalib(VirtualFenlark* handle, const CalibrationData* calibration) {
    return codeOf(handle, [&] { fenlarkSetCalib(handle, calibration); });
}

QUORVANE_API int fenlarkTryGetKa(VirtualFenlark* handle, float* m) {
    return codeOf(handle, [&] { fenlarkGetKa(handle, m); });
}
QUORVANE_API int fenlarkTryGetKg(VirtualFenlark* handle, float* m) {
    return codeOf(handle, [&] { fenlarkGetKg(handle, m); });
}
QUORVANE_API int fenlarkTryGetKm(VirtualFenlark* handle, float* m) {
    return codeOf(handle, [&] { fenlarkGetKm(handle, m); });
}
QUORVANE_API int fenlarkTrySetKa(VirtualFenlark* handle, const float* m) {
    return codeOf(handle, [&] { fenlarkSetKa(handle, m); });
}
QUORVANE_API int fenlarkTrySetKg(VirtualFenlark* handle, const float* m) {
    return codeOf(handle, [&] { fenlarkSetKg(handle, m); });
}
QUORVANE_API int fenlarkTrySetKm(VirtualFenlark* handle, const float* m) {
    return codeOf(handle, [&] { fenlarkSetKm(handle, m); });
}

QUORVANE_API int fenlarkTryGetKaStatus(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        // The status comes back as an int through `on`. A null `on` fails as a bad argument before
        // the tracker is asked.
        result = fenlarkGetKaStatus(handle);
    });
}
QUORVANE_API int fenlarkTryGetKgStatus(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        result = fenlarkGetKgStatus(handle);
    });
}
QUORVANE_API int fenlarkTryGetKmStatus(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        result = fenlarkGetKmStatus(handle);
    });
}
QUORVANE_API int fenlarkTrySetKaStatus(VirtualFenlark* handle, int on) {
    return codeOf(handle, [&] { fenlarkSetKaStatus(handle, on); });
}
QUORVANE_API int fenlarkTrySetKgStatus(VirtualFenlark* handle, int on) {
    return codeOf(handle, [&] { fenlarkSetKgStatus(handle, on); });
}
QUORVANE_API int fenlarkTrySetKmStatus(VirtualFenlark* handle, int on) {
    return codeOf(handle, [&] { fenlarkSetKmStatus(handle, on); });
}

QUORVANE_API int fenlarkTryGetBoresight(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        result = fenlarkGetBoresight(handle);
    });
}
QUORVANE_API int fenlarkTrySetBoresight(VirtualFenlark* handle, int on) {
    return codeOf(handle, [&] { fenlarkSetBoresight(handle, on); });
}
QUORVANE_API int fenlarkTryBoresight(VirtualFenlark* handle, int mode) {
    return codeOf(handle, [&] { fenlarkBoresight(handle, mode); });
}

QUORVANE_API int fenlarkTryGetJitterStatus(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        result = fenlarkGetJitterStatus(handle);
    });
}
QUORVANE_API int fenlarkTrySetJitterStatus(VirtualFenlark* handle, int on) {
    return codeOf(handle, [&] { fenlarkSetJitterStatus(handle, on); });
}
QUORVANE_API int fenlarkTryGetJitterParam(VirtualFenlark* handle, double* alpha,
                                          double* threshold) {
    // The fourth output is passed as null, so only alpha and threshold come back. The `c` that
    // fenlarkTrySetJitterParam accepts cannot be read back through this companion.
    return codeOf(handle, [&] { fenlarkGetJitterParam(handle, alpha, threshold, nullptr); });
}
QUORVANE_API int fenlarkTrySetJitterParam(VirtualFenlark* handle, double alpha, double threshold,
                                          double c) {
    return codeOf(handle, [&] { fenlarkSetJitterParam(handle, alpha, threshold, c); });
}

QUORVANE_API int fenlarkTryEulerOri(const SensorSample* sample, float* euler) {
    // Works on a sample alone with no handle, so nullptr goes to codeOf just as for device listing
    // and creation.
    return codeOf(nullptr, [&] { fenlarkEulerOri(sample, euler); });
}

QUORVANE_API int fenlarkTrySetFilterProfile(VirtualFenlark* handle, int profile) {
    return codeOf(handle, [&] { fenlarkSetFilterProfile(handle, profile); });
}
QUORVANE_API int fenlarkTryGetFilterProfile(VirtualFenlark* handle, int* profile) {
    return codeOf(handle, [&] {
        auto& result = out(profile);
        result = fenlarkGetFilterProfile(handle);
    });
}

QUORVANE_API int fenlarkTryGetData(VirtualFenlark* handle, SensorSample* sample) {
    return codeOf(handle, [&] { fenlarkGetData(handle, sample); });
}
QUORVANE_API int fenlarkTryGetStreamState(VirtualFenlark* handle, int* state) {
    return codeOf(handle, [&] {
        auto& result = out(state);
        result = fenlarkGetStreamState(handle);
    });
}
QUORVANE_API int fenlarkTryWaitForData(VirtualFenlark* handle, uint32_t timeoutMs, int* ready) {
    return codeOf(handle, [&] {
        auto& result = out(ready);
        // A wait that ends without data is not a failure here. The companion returns FENLARK_OK
        // and *ready holds what fenlarkWaitForData returned.
        result = fenlarkWaitForData(handle, timeoutMs);
    });
}

QUORVANE_API int fenlarkTrySetReconnect(VirtualFenlark* handle, int on, uint32_t stalledMs) {
    return codeOf(handle, [&] { fenlarkSetReconnect(handle, on, stalledMs); });
}
QUORVANE_API int fenlarkTryGetReconnect(VirtualFenlark* handle, int* on) {
    return codeOf(handle, [&] {
        auto& result = out(on);
        result = fenlarkGetReconnect(handle);
    });
}
QUORVANE_API int fenlarkTryGetDataEx(VirtualFenlark* handle, FenlarkSampleEx* sample) {
    return codeOf(handle, [&] { fenlarkGetDataEx(handle, sample); });
}

QUORVANE_API int fenlarkTryHostTime(VirtualFenlark* handle, uint32_t timestamp, double* monotonic,
                                    double* system, int* converged) {
    return codeOf(handle, [&] {
        auto& result = out(converged);
        // Only `converged` is checked for null. `monotonic` and `system` go straight to
        // fenlarkHostTime, which fills them.
        result = fenlarkHostTime(handle, timestamp, monotonic, system);
    });
}

}  // extern "C"
