// The exported functions: thin entries into the tracker object. Failures
// leave as exceptions (see quorvane.h), except from fenlarkOpen.
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "default_config.h"
#include "device_list.h"
#include "export_guard.h"
#include "last_error.h"
#include "quaternion.h"
#include "quorvane.h"
#include "virtual_fenlark.h"

using Quorvane::FenlarkIMU;
using Quorvane::onHandle;
using Quorvane::recordFailure;
using Quorvane::VirtualFenlark;
using Quorvane::withoutHandle;

namespace {

// Turns a null handle into an invalid_argument, so each wrapper fails the same way. With a null
// handle, onHandle and recordFailure have nowhere else to put the error, so it lands as the
// calling thread's last error.
VirtualFenlark& tracker(VirtualFenlark* handle) {
    if (!handle) throw std::invalid_argument("fenlark: null tracker handle");
    return *handle;
}

// Checks any caller-supplied in or out pointer and returns it unchanged, so it can wrap an
// argument in place, as in record(out). A null pointer raises before anything is read or written.
template <typename T>
T* record(T* p) {
    if (!p) throw std::invalid_argument("fenlark: null record pointer");
    return p;
}

// The connection, for a device command. While the tracker is started the
// acquisition thread alone drives the port: a command then would interleave
// its bytes with the stream and corrupt both, so it is refused before
// anything is sent.
FenlarkIMU& commandDevice(VirtualFenlark* handle) {
    // Only the started state is checked here. The jitter, boresight and filter entries reach the
    // tracker without this guard and so stay allowed while streaming.
    VirtualFenlark& t = tracker(handle);
    if (t.isStarted())
        throw Quorvane::CodedError(
            FENLARK_ERROR_STARTED,
            "fenlark: the tracker is started; stop it before sending device commands");
    return t.imu();
}

// What a reconnect writes again to a tracker that lost power (see
// VirtualFenlark::rememberWrite).
void rememberMatrix(VirtualFenlark* handle, FenlarkIMU::Matrix which, const char* key,
                    const float* m) {
    // The nine floats are copied now and captured by value, because the caller's buffer need not
    // outlive this call while the remembered write may run at a later reconnect.
    std::array<float, 9> copy;
    std::memcpy(copy.data(), m, sizeof(float) * 9);
    tracker(handle).rememberWrite(
        key, [which, copy](FenlarkIMU& imu) { imu.setMatrix(which, copy.data()); });
}

void rememberStatusBit(VirtualFenlark* handle, FenlarkIMU::StatusBit bit, const char* key,
                       bool on) {
    // The bit and its state are captured by value, so the replayed write sets the same state the
    // caller asked for.
    tracker(handle).rememberWrite(key, [bit, on](FenlarkIMU& imu) { imu.setStatusBit(bit, on); });
}

// Rejects NaN and both infinities, and returns the value so the check can sit inline in an
// assignment.
double finiteParam(double value, const char* name) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string("fenlark: jitter parameter ") + name +
                                    " is not a finite number");
    return value;
}

}  // namespace

extern "C" {

QUORVANE_API int fenlarkGetDeviceList(DeviceInfo* list, uint32_t maxCount) {
    return withoutHandle([&] {
        // The lambda is a factory for platform IO objects with the port buffer size; getDeviceList
        // decides when to call it.
        const int found = Quorvane::getDeviceList(
            list, maxCount, [] { return Quorvane::createPlatformIO(Quorvane::kPortBufferSize); });
        // Reached only when the listing did not raise, so a stale thread error from an earlier
        // call does not outlive a success.
        Quorvane::setThreadError({});
        return found;
    });
}

QUORVANE_API int fenlarkGetPortProblems(FenlarkPortProblem* list, uint32_t maxCount) {
    // Not wrapped in withoutHandle, so nothing raised here is recorded as the thread's error.
    return Quorvane::getPortProblems(list, maxCount);
}

QUORVANE_API VirtualFenlark* fenlarkCreate(uint16_t length) {
    return withoutHandle([&] {
        // If the allocation or the constructor raises, withoutHandle records it as the thread
        // error, since no handle exists yet, and rethrows.
        VirtualFenlark* created = new VirtualFenlark(length);
        Quorvane::setThreadError({});
        return created;
    });
}

QUORVANE_API int fenlarkOpen(VirtualFenlark* handle, const SensorConfig* config, const char* port) {
    // Unlike the other entries, this one reports failure as -1 and never raises. The cause is kept
    // as the handle's last error, or the thread's when the handle is null.
    try {
        tracker(handle).open(port, config);
        // Only reached after tracker(handle) succeeded, so handle is not null here.
        handle->setLastError({});
        return 0;
    } catch (...) {
        recordFailure(handle);
        return -1;
    }
}

QUORVANE_API void fenlarkClose(VirtualFenlark* handle) {
    // The body returns void; decltype(auto) in onHandle lets that pass through the return
    // statement.
    return onHandle(handle, [&] { tracker(handle).close(); });
}

QUORVANE_API int fenlarkStart(VirtualFenlark* handle) {
    return onHandle(handle, [&] { return tracker(handle).start() ? 1 : 0; });
}

QUORVANE_API bool fenlarkStop(VirtualFenlark* handle) {
    return onHandle(handle, [&] {
        tracker(handle).stop();
        // A true result only means stop did not raise; any failure leaves as an exception instead.
        return true;
    });
}

QUORVANE_API void fenlarkDestroy(VirtualFenlark* handle) {
    // Not guarded: the caller must not use the handle after this, from any thread.
    delete handle;
}

QUORVANE_API void fenlarkGetID(VirtualFenlark* handle, char* id) {
    return onHandle(handle, [&] { tracker(handle).copyId(record(id)); });
}

QUORVANE_API void fenlarkGetConfig(VirtualFenlark* handle, SensorConfig* out) {
    return onHandle(handle, [&] { *record(out) = tracker(handle).heldConfig(); });
}

QUORVANE_API void fenlarkSetConfig(VirtualFenlark* handle, const SensorConfig* config) {
    return onHandle(handle, [&] {
        // A null config stands for kDefaultConfig. Unlike the matrix and status writes, the config
        // is not remembered for a reconnect.
        commandDevice(handle).setConfig(config ? *config : Quorvane::kDefaultConfig);
    });
}

QUORVANE_API void fenlarkSaveSettings(VirtualFenlark* handle) {
    return onHandle(handle, [&] {
        commandDevice(handle).saveSettings();
        // Runs only after saveSettings returned. If saving raises, the remembered writes are kept
        // and a reconnect still resends them.
        tracker(handle).forgetWrites();  // the device keeps them now
    });
}

QUORVANE_API void fenlarkGetCalib(VirtualFenlark* handle, CalibrationData* out) {
    return onHandle(handle, [&] { commandDevice(handle).getCalibration(record(out)); });
}

QUORVANE_API bool fenlarkSetCalib(VirtualFenlark* handle, const CalibrationData* in) {
    return onHandle(handle, [&] {
        const bool done = commandDevice(handle).setCalibration(record(in));
        // record(in) has already refused a null pointer in the line above, so this copy is safe to
        // take. The copy is captured by value, and each replay works on a fresh copy because
        // setCalibration takes a non-const pointer.
        const CalibrationData copy = *in;
        tracker(handle).rememberWrite("calibration", [copy](FenlarkIMU& imu) {
            CalibrationData again = copy;
            imu.setCalibration(&again);
        });
        return done;
    });
}

QUORVANE_API bool fenlarkGetKa(VirtualFenlark* handle, float* m) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getMatrix(FenlarkIMU::Ka, record(m)); });
}
QUORVANE_API bool fenlarkGetKg(VirtualFenlark* handle, float* m) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getMatrix(FenlarkIMU::Kg, record(m)); });
}
QUORVANE_API bool fenlarkGetKm(VirtualFenlark* handle, float* m) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getMatrix(FenlarkIMU::Km, record(m)); });
}
QUORVANE_API bool fenlarkSetKa(VirtualFenlark* handle, const float* m) {
    return onHandle(handle, [&] {
        // The matrix is remembered after the device write, whether that write returned true or
        // false. If the write raises, nothing is remembered.
        const bool done = commandDevice(handle).setMatrix(FenlarkIMU::Ka, record(m));
        rememberMatrix(handle, FenlarkIMU::Ka, "Ka", m);
        return done;
    });
}
QUORVANE_API bool fenlarkSetKg(VirtualFenlark* handle, const float* m) {
    return onHandle(handle, [&] {
        const bool done = commandDevice(handle).setMatrix(FenlarkIMU::Kg, record(m));
        rememberMatrix(handle, FenlarkIMU::Kg, "Kg", m);
        return done;
    });
}
QUORVANE_API bool fenlarkSetKm(VirtualFenlark* handle, const float* m) {
    return onHandle(handle, [&] {
        const bool done = commandDevice(handle).setMatrix(FenlarkIMU::Km, record(m));
        rememberMatrix(handle, FenlarkIMU::Km, "Km", m);
        return done;
    });
}

QUORVANE_API int fenlarkGetKaStatus(VirtualFenlark* handle) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getStatusBit(FenlarkIMU::KaBit) ? 1 : 0; });
}
QUORVANE_API int fenlarkGetKgStatus(VirtualFenlark* handle) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getStatusBit(FenlarkIMU::KgBit) ? 1 : 0; });
}
QUORVANE_API int fenlarkGetKmStatus(VirtualFenlark* handle) {
    return onHandle(handle,
                    [&] { return commandDevice(handle).getStatusBit(FenlarkIMU::KmBit) ? 1 : 0; });
}
QUORVANE_API bool fenlarkSetKaStatus(VirtualFenlark* handle, int on) {
    return onHandle(handle, [&] {
        // Any non-zero int counts as on, both for the device and for the write kept for a
        // reconnect.
        const bool done = commandDevice(handle).setStatusBit(FenlarkIMU::KaBit, on != 0);
        rememberStatusBit(handle, FenlarkIMU::KaBit, "Ka status", on != 0);
        return done;
    });
}
QUORVANE_API bool fenlarkSetKgStatus(VirtualFenlark* handle, int on) {
    return onHandle(handle, [&] {
        const bool done = commandDevice(handle).setStatusBit(FenlarkIMU::KgBit, on != 0);
        rememberStatusBit(handle, FenlarkIMU::KgBit, "Kg status", on != 0);
        return done;
    });
}
QUORVANE_API bool fenlarkSetKmStatus(VirtualFenlark* handle, int on) {
    return onHandle(handle, [&] {
        const bool done = commandDevice(handle).setStatusBit(FenlarkIMU::KmBit, on != 0);
        rememberStatusBit(handle, FenlarkIMU::KmBit, "Km status", on != 0);
        return done;
    });
}

QUORVANE_API int fenlarkGetBoresight(VirtualFenlark* handle) {
    // Boresight and jitter go through the tracker, not commandDevice, so they work while the
    // tracker is started.
    return onHandle(handle, [&] { return tracker(handle).boresightEnabled() ? 1 : 0; });
}
QUORVANE_API bool fenlarkSetBoresight(VirtualFenlark* handle, int on) {
    return onHandle(handle, [&] { return tracker(handle).setBoresight(on != 0); });
}
QUORVANE_API bool fenlarkBoresight(VirtualFenlark* handle, int mode) {
    return onHandle(handle, [&] { return tracker(handle).boresight(mode); });
}

QUORVANE_API int fenlarkGetJitterStatus(VirtualFenlark* handle) {
    return onHandle(handle, [&] { return tracker(handle).jitterEnabled() ? 1 : 0; });
}
QUORVANE_API bool fenlarkSetJitterStatus(VirtualFenlark* handle, int on) {
    return onHandle(handle, [&] { return tracker(handle).setJitterStatus(on != 0); });
}
QUORVANE_API void fenlarkGetJitterParam(VirtualFenlark* handle, double* alpha, double* threshold,
                                        double* /* third: deliberately not written */) {
    return onHandle(handle, [&] {
        // Only the two outputs written here are checked with record; the third pointer is never
        // touched, so it may be null.
        const Quorvane::JitterParams p = tracker(handle).jitterParams();
        *record(alpha) = p.alpha;
        *record(threshold) = p.threshold;
    });
}
QUORVANE_API void fenlarkSetJitterParam(VirtualFenlark* handle, double alpha, double threshold,
                                        double c) {
    return onHandle(handle, [&] {
        Quorvane::JitterParams p;
        p.alpha = finiteParam(alpha, "alpha");
        p.threshold = finiteParam(threshold, "threshold");
        // c is checked for finiteness before the zero test, so NaN reports "not a finite number".
        // Zero is refused because growth is 1/c. Example: c = 0.5 gives decay 2.5 and growth 2.0.
        if (finiteParam(c, "c") == 0.0)
            throw std::invalid_argument("fenlark: jitter parameter c must not be 0");
        p.decay = 5.0 * c;
        p.growth = 1.0 / c;
        tracker(handle).setJitterParams(p);
    });
}

QUORVANE_API void fenlarkEulerOri(const SensorSample* sample, float* euler) {
    withoutHandle([&] {
        const SensorSample& s = *record(sample);
        // The four quaternion elements are passed in the order the sample stores them. The euler
        // buffer is checked only after the sample.
        Filtering::eulerAngles({s.quat[0], s.quat[1], s.quat[2], s.quat[3]}, record(euler));
    });
}

QUORVANE_API bool fenlarkSetFilterProfile(VirtualFenlark* handle, int profile) {
    return onHandle(handle, [&] {
        // The int is checked against both known profiles before the cast, so no other value ever
        // becomes a FilterProfile.
        if (profile != Quorvane::StandardProfile && profile != Quorvane::RobustProfile)
            throw std::invalid_argument("fenlark: unknown filter profile");
        tracker(handle).setFilterProfile(static_cast<Quorvane::FilterProfile>(profile));
        return true;
    });
}

QUORVANE_API int fenlarkGetFilterProfile(VirtualFenlark* handle) {
    return onHandle(handle, [&] { return tracker(handle).filterProfile(); });
}

QUORVANE_API void fenlarkGetData(VirtualFenlark* handle, SensorSample* out) {
    return onHandle(handle, [&] { tracker(handle).getData(record(out)); });
}

QUORVANE_API int fenlarkGetStreamState(VirtualFenlark* handle) {
    return onHandle(handle, [&] { return tracker(handle).streamState(); });
}

QUORVANE_API int fenlarkWaitForData(VirtualFenlark* handle, uint32_t timeoutMs) {
    return onHandle(handle, [&] { return tracker(handle).waitForData(timeoutMs) ? 1 : 0; });
}

QUORVANE_API void fenlarkSetReconnect(VirtualFenlark* handle, int on, uint32_t stalledMs) {
    onHandle(handle, [&] { tracker(handle).setReconnect(on != 0, stalledMs); });
}

QUORVANE_API int fenlarkGetReconnect(VirtualFenlark* handle) {
    return onHandle(handle, [&] { return tracker(handle).reconnectEnabled() ? 1 : 0; });
}

QUORVANE_API void fenlarkGetDataEx(VirtualFenlark* handle, FenlarkSampleEx* out) {
    onHandle(handle, [&] {
        FenlarkSampleEx& ex = *record(out);
        Quorvane::SampleTime time;
        // The same call as fenlarkGetData, with a SampleTime filled alongside, which supplies the
        // extra fields below.
        tracker(handle).getData(&ex.sample, &time);
        ex.rawTicks = time.rawTicks;
        ex.reconnects = time.reconnects;
        ex.ticks = time.ticks;
        // Nanoseconds become seconds. For example, arrivalNs of 2500000000 gives an arrivalTime of
        // 2.5.
        ex.arrivalTime = static_cast<double>(time.arrivalNs) * 1e-9;
        // Both host times are derived from the same SampleTime read above, so they describe the
        // sample just copied out.
        tracker(handle).hostTimes(time, &ex.hostTime, &ex.systemTime);
    });
}

QUORVANE_API int fenlarkHostTime(VirtualFenlark* handle, uint32_t timestamp, double* monotonic,
                                 double* system) {
    return onHandle(handle, [&] {
        // Each output pointer may be null and is then skipped. The result reports whether the
        // clock mapping had converged when the times were computed.
        double m = 0, s = 0;
        const bool converged = tracker(handle).hostTimesOf(timestamp, &m, &s);
        if (monotonic) *monotonic = m;
        if (system) *system = s;
        return converged ? 1 : 0;
    });
}

QUORVANE_API int fenlarkGetLastError(VirtualFenlark* handle, char* message, uint32_t size) {
    // Not wrapped, so reading an error never replaces it. A null handle reads the thread's error
    // instead.
    if (!handle) return Quorvane::copyError(Quorvane::threadError(), message, size);
    return Quorvane::copyError(handle->lastError(), message, size);
}

QUORVANE_API int fenlarkGetThreadError(char* message, uint32_t size) {
    return Quorvane::copyError(Quorvane::threadError(), message, size);
}

QUORVANE_API const char* fenlarkErrorName(int code) {
    return Quorvane::errorName(code);
}

}  // extern "C"
