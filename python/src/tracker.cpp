#include "tracker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace QuorvanePython {
namespace {

using Clock = std::chrono::steady_clock;

// Longest wait without the GIL: a pending Ctrl-C is noticed within it.
constexpr unsigned kSliceMs = 100;

// One wait without the GIL: a slice, or less when the deadline is nearer.
std::chrono::milliseconds sliceUntil(const std::optional<Clock::time_point>& deadline) {
    const std::chrono::milliseconds slice(kSliceMs);
    if (!deadline) return slice;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), slice);
}

// The sample the ring holds right after a start, before any packet arrived.
bool isInitialSample(const SensorSample& s) {
    SensorSample initial{};
    initial.quat[0] = 1.0f;
    return std::memcmp(&s, &initial, sizeof s) == 0;
}

// The ports of every tracker discovery finds, in its order. Raises
// TrackerFailure with the discovery's reason.
std::vector<std::string> discoveredPorts() {
    std::vector<DeviceInfo> found(16);
    int count;
    try {
        while ((count = fenlarkGetDeviceList(found.data(), static_cast<uint32_t>(found.size()))) <
               0)
            found.resize(found.size() * 4);
    } catch (const std::exception& e) {
        throw failureOf(nullptr, e);
    }
    std::vector<std::string> ports;
    for (int i = 0; i < count; ++i) {
        const DeviceInfo& d = found[static_cast<std::size_t>(i)];
        ports.emplace_back(d.port, strnlen(d.port, sizeof d.port));
    }
    return ports;
}

}  // namespace

Tracker::Tracker(std::optional<std::string> port, long ringLength)
    : requested_(std::move(port)),
      port_(requested_),
      ringLength_(static_cast<std::size_t>(ringLength)) {
    if (ringLength < 2 || ringLength > 65535)
        throw std::invalid_argument("ring must be 2..65535 samples, not " +
                                    std::to_string(ringLength));
    handle_ = fenlarkCreate(static_cast<uint16_t>(ringLength));
    // A loose cable or a power blip should not end a script's stream; the
    // reconnect property turns this off.
    fenlarkSetReconnect(handle_, 1, 0);
}

Tracker::~Tracker() {
    pybind11::gil_scoped_release release;  // stopping joins the acquisition thread
    fenlarkDestroy(handle_);
}

std::optional<std::string> Tracker::port() {
    return call([&](VirtualFenlark*) { return port_; });
}

bool Tracker::openAt(const char* path) {
    if (fenlarkOpen(handle_, nullptr, path) == 0) return true;
    // A failure after identification keeps the connection; a failed open()
    // leaves the tracker closed.
    fenlarkClose(handle_);
    return false;
}

void Tracker::open() {
    // Discovery without the tracker's lock: it takes a while and does not
    // touch the handle.
    std::vector<std::string> ports;
    if (!requested_) {
        pybind11::gil_scoped_release release;
        ports = discoveredPorts();
    }
    call([&](VirtualFenlark* h) {
        ++opened_;  // what readers kept of the old connection goes
        started_ = false;
        if (requested_) {
            if (!openAt(requested_->c_str()))
                throw recordedFailure(h, "no tracker answers on " + *requested_);
            port_ = requested_;
            return;
        }
        // Each listed port explicitly, so the tracker knows which one opened.
        // The first port's failure tells the most: the others were listed
        // after it.
        std::optional<TrackerFailure> first;
        for (const std::string& port : ports) {
            if (openAt(port.c_str())) {
                port_ = port;
                return;
            }
            if (!first) first = recordedFailure(h, "no tracker answers on " + port);
        }
        if (first) throw *first;
        // Nothing listed: the library's own discovery explains why.
        if (!openAt(nullptr)) throw recordedFailure(h, "no tracker found");
        port_.reset();  // a tracker attached just now; its port is unknown
    });
}

void Tracker::close() {
    call([&](VirtualFenlark* h) {
        fenlarkClose(h);
        started_ = false;
    });
}

void Tracker::start() {
    call([&](VirtualFenlark* h) {
        fenlarkStart(h);
        started_ = true;
    });
}

JitterParams Tracker::jitterParams() {
    return call([&](VirtualFenlark* h) {
        double alpha = 0, threshold = 0, unused = 0;
        fenlarkGetJitterParam(h, &alpha, &threshold, &unused);
        return JitterParams(alpha, threshold, jitterC_);
    });
}

void Tracker::setJitterParams(const JitterParams& p) {
    call([&](VirtualFenlark* h) {
        fenlarkSetJitterParam(h, std::get<0>(p), std::get<1>(p), std::get<2>(p));
        jitterC_ = std::get<2>(p);
    });
}

std::vector<FenlarkSampleEx> Tracker::read(std::size_t n, std::optional<double> timeout,
                                           WhenIdle idle) {
    std::optional<Clock::time_point> deadline;
    if (timeout) {
        if (!(*timeout >= 0)) throw std::invalid_argument("timeout must be 0 or more seconds");
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::min(*timeout, 1e9)));
    }
    std::vector<FenlarkSampleEx> out;
    out.reserve(std::min<std::size_t>(n, 1 << 16));
    bool check = idle == WhenIdle::Raise;
    for (;;) {
        bool ended = false;
        {
            pybind11::gil_scoped_release release;
            // Another reader holds the turn for one slice at a time: wait for
            // it within a slice, so the deadline and Ctrl-C still count.
            std::unique_lock turn(readMutex_, std::defer_lock);
            if (turn.try_lock_for(sliceUntil(deadline))) {
                const auto waitMs = static_cast<unsigned>(sliceUntil(deadline).count());
                ended = collect(n, out, waitMs, check);
                // Only on entry: a tracker closed while the read waits ends it.
                check = false;
            }
        }
        if (out.size() == n || ended || (deadline && Clock::now() >= *deadline)) return out;
        if (PyErr_CheckSignals() != 0) {
            {
                // Interrupted: what was gathered goes back, in order, for the
                // next call.
                pybind11::gil_scoped_release release;
                std::lock_guard turn(readMutex_);
                pending_.insert(pending_.begin(), out.begin(), out.end());
            }
            throw pybind11::error_already_set();
        }
    }
}

void Tracker::checkStreaming() {
    try {
        SensorConfig config;
        fenlarkGetConfig(handle_, &config);  // raises on a closed handle; no device command
    } catch (const std::exception&) {
        throw TrackerFailure(FENLARK_ERROR_NOT_OPEN, "the tracker is not open: call open() first");
    }
    if (!started_)
        throw TrackerFailure(kErrorNotStarted, "the tracker is not started: call start() first");
}

bool Tracker::collect(std::size_t n, std::vector<FenlarkSampleEx>& out, unsigned waitMs,
                      bool check) {
    const auto take = [&] {
        const std::size_t count = std::min(n - out.size(), pending_.size());
        std::move(pending_.begin(), pending_.begin() + static_cast<long>(count),
                  std::back_inserter(out));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
    };
    int state;
    {
        std::lock_guard lock(mutex_);
        forgetOldStream();
        state = fenlarkGetStreamState(handle_);
        // Samples that arrived before a stop are still handed out.
        if (check && out.empty() && pending_.empty() && state == FENLARK_STREAM_STOPPED)
            checkStreaming();
    }
    take();
    if (out.size() == n) return false;
    // While the library looks for an unplugged tracker (RECONNECTING) the
    // stream has not ended: the wait below returns once samples flow again.
    const bool ended = state == FENLARK_STREAM_STOPPED || state == FENLARK_STREAM_PORT_GONE;
    // Without mutex_: a stop(), close() or unplug wakes the wait.
    if (!ended) fenlarkWaitForData(handle_, waitMs);
    {
        // After the end too: the samples of the period that are still unread.
        std::lock_guard lock(mutex_);
        forgetOldStream();
        drain();
    }
    take();
    return ended && pending_.empty();
}

void Tracker::forgetOldStream() {
    if (readerOpened_ == opened_) return;
    readerOpened_ = opened_;
    pending_.clear();
    hasLast_ = false;
}

void Tracker::drain() {
    // The library hands out the newest sample again once everything newer
    // has been read, and once more as the first read after newer ones
    // arrived: a timestamp repeated twice in a row means there is nothing
    // more. (With one repeat taken for the end, samples that arrived just
    // before a stop stayed behind.) Timestamps keep increasing across a
    // reconnect (the library continues the restarted device clock), so a
    // repeat still means the end of what arrived.
    for (;;) {
        FenlarkSampleEx s;
        fenlarkGetDataEx(handle_, &s);
        if (hasLast_ && s.sample.timestamp == lastTimestamp_) {
            fenlarkGetDataEx(handle_, &s);
            if (s.sample.timestamp == lastTimestamp_) return;
        }
        hasLast_ = true;
        lastTimestamp_ = s.sample.timestamp;
        if (isInitialSample(s.sample)) continue;
        pending_.push_back(s);
        if (tapping_) {
            tap_.push_back(s);
            if (pending_.size() > ringLength_) pending_.pop_front();
        }
    }
}

void Tracker::setTap(bool on) {
    std::lock_guard turn(readMutex_);
    std::lock_guard lock(mutex_);
    tapping_ = on;
    tapOpened_ = opened_;
    tap_.clear();
}

bool Tracker::tapped(std::vector<FenlarkSampleEx>& out, unsigned waitMs) {
    // A reader holds the turn for one slice at most, and what it takes from
    // the library comes to the tap as well.
    std::unique_lock turn(readMutex_, std::defer_lock);
    if (!turn.try_lock_for(std::chrono::milliseconds(kSliceMs))) return false;
    const auto takeFromLibrary = [&] {
        std::lock_guard lock(mutex_);
        // A new connection is another recording's business.
        if (opened_ != tapOpened_) return true;
        forgetOldStream();
        const int state = fenlarkGetStreamState(handle_);
        drain();
        return state == FENLARK_STREAM_STOPPED || state == FENLARK_STREAM_PORT_GONE;
    };
    bool ended = takeFromLibrary();
    if (!ended && tap_.empty()) {
        // Without mutex_: a stop(), close() or unplug wakes the wait.
        fenlarkWaitForData(handle_, waitMs);
        ended = takeFromLibrary();
    }
    out.insert(out.end(), tap_.begin(), tap_.end());
    tap_.clear();
    return ended;
}

}  // namespace QuorvanePython
