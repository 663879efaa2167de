/*
 * Wraps one tracker handle of the library's flat API as a SampleSource: the constructor opens and
 * configures the device and fills meta_, start() turns on reconnect and the stream, read() takes
 * new samples from the library's ring, and stop() ends the stream once. Failures after the handle
 * exists go through fail(), which frees the handle before throwing, because a constructor that
 * throws never runs the destructor. openTrackers() builds sources from the explicit ports first,
 * then from the device list, matching ids only against trackers not already opened by port.
 */
#include "tracker_source.h"

#include <algorithm>
#include <cstdio>

namespace Recorder {
namespace {

// Prefers the library's message for this handle and falls back to the name of the error code when
// that message is empty.
std::string lastError(VirtualFenlark* handle) {
    char message[512] = "";
    const int code = fenlarkGetLastError(handle, message, sizeof message);
    if (message[0] != '\0') return message;
    return fenlarkErrorName(code);
}

// The same for failures with no handle yet, taken from the library's per-thread error.
std::string threadError() {
    char message[512] = "";
    const int code = fenlarkGetThreadError(message, sizeof message);
    if (message[0] != '\0') return message;
    return fenlarkErrorName(code);
}

// Why discovery left each candidate port out, one line each, after `first`.
std::string withPortProblems(std::string first) {
    // At most 16 problems are fetched; a negative count is read as more than fit, so all 16 are
    // listed and a note follows.
    FenlarkPortProblem problems[16];
    const int n = fenlarkGetPortProblems(problems, 16);
    for (int i = 0; i < (n < 0 ? 16 : n); ++i)
        first += std::string("\n") + problems[i].port + ": " + problems[i].message;
    if (n < 0) first += "\n(and more ports)";
    return first;
}

}  // namespace

TrackerSource::TrackerSource(const std::string& port, const DeviceInfo* info,
                             const ConfigChoice& choice) {
    meta_.port = port;
    // When creating fails there is no handle to free, so the reason comes from the per-thread
    // error.
    if (fenlarkTryCreate(kRingLength, &handle_) != FENLARK_OK)
        throw SourceError("cannot create a tracker handle: " + threadError());
    if (fenlarkTryOpen(handle_, nullptr, port.c_str()) != FENLARK_OK) {
        const std::string why = lastError(handle_);
        // The handle is freed here because the destructor does not run when the constructor
        // throws.
        fenlarkDestroy(handle_);
        throw SourceError("cannot open the tracker on " + port + ": " + why);
    }
    // id starts empty and the result of the read is not checked, so meta_.id stays empty when the
    // ID can't be read.
    char id[8] = "";
    fenlarkTryGetID(handle_, id);
    meta_.id = id;
    if (info) {
        char firmware[16];
        std::snprintf(firmware, sizeof firmware, "%u.%u", info->firmwareMajor, info->firmwareMinor);
        meta_.firmware = firmware;
    }

    SensorConfig config{};
    if (fenlarkTryGetConfig(handle_, &config) != FENLARK_OK) fail("read the configuration of");
    // wanted starts as the device's own configuration, so only the options given change it.
    SensorConfig wanted = config;
    if (choice.channels) wanted.channels = *choice.channels;
    if (choice.rate) wanted.frequency = *choice.rate;
    if (choice.raw) wanted.raw = *choice.raw ? 1 : 0;
    wanted.ascii = 0;
    // The device is written to only when something differs, and read back after, so meta_ holds
    // what the device reports rather than what was asked.
    if (wanted.channels != config.channels || wanted.frequency != config.frequency ||
        wanted.raw != config.raw || wanted.ascii != config.ascii) {
        if (fenlarkTrySetConfig(handle_, &wanted) != FENLARK_OK) fail("configure");
        // What the device got, as it reports it.
        if (fenlarkTryGetConfig(handle_, &config) != FENLARK_OK) fail("read the configuration of");
    }
    meta_.hasConfig = true;
    meta_.config = config;
    // A profile is set only when one was chosen; the profile is then read back, and
    // meta_.filterProfile is set only when that read succeeds.
    if (choice.profile && fenlarkTrySetFilterProfile(handle_, *choice.profile) != FENLARK_OK)
        fail("set the filter profile of");
    int profile = -1;
    if (fenlarkTryGetFilterProfile(handle_, &profile) == FENLARK_OK) meta_.filterProfile = profile;
    // hasCalibration records whether reading the calibration succeeded.
    meta_.hasCalibration = fenlarkTryGetCalib(handle_, &meta_.calibration) == FENLARK_OK;
    // The library's host filter fills the orientation when the tracker sends
    // all three motion sensors as values but no orientation of its own.
    const std::int32_t motion = 0x1FF;
    // True only when the stream is not raw, has no quaternion channel and has every bit of motion
    // set in channels.
    meta_.hostOrientation = !config.raw && !(config.channels & FENLARK_CHANNEL_QUATERNION) &&
                            (config.channels & motion) == motion;
}

TrackerSource::~TrackerSource() {
    // stop() does nothing on a source that was never started, so destroying one only frees the
    // handle.
    stop();
    fenlarkDestroy(handle_);
}

void TrackerSource::fail(const std::string& what) {
    const std::string why = lastError(handle_);
    fenlarkDestroy(handle_);
    throw SourceError("cannot " + what + " the tracker on " + meta_.port + ": " + why);
}

void TrackerSource::start() {
    // Reconnect before the stream starts, so that no unplug goes unnoticed;
    // a stall counts after five sample periods, at least 1 s.
    fenlarkTrySetReconnect(handle_, 1, 0);
    // On failure started_ stays false, so a later stop() does not call the library's stop.
    if (fenlarkTryStart(handle_) != FENLARK_OK)
        throw SourceError("cannot start the stream of tracker " + meta_.id + " on " + meta_.port +
                          ": " + lastError(handle_));
    started_ = true;
}

bool TrackerSource::read(std::vector<FenlarkSampleEx>& out, std::chrono::milliseconds timeout,
                         std::size_t maxSamples) {
    int ready = 0;
    // A failed wait ends the source for good: read() returns false.
    if (fenlarkTryWaitForData(handle_, static_cast<std::uint32_t>(timeout.count()), &ready) !=
        FENLARK_OK)
        return false;
    // Nothing ready within timeout is an end only when the stream state says Ended.
    if (!ready) return state() != SourceState::Ended;
    // The ring hands out its newest sample again once everything was read:
    // a sample is new when its ticks (counted on across wraps and
    // reconnects) went on. The ring's initial record never arrived.
    for (std::size_t n = 0; n < maxSamples; ++n) {
        FenlarkSampleEx s;
        // A failed read from the ring also ends the source.
        if (fenlarkTryGetDataEx(handle_, &s) != FENLARK_OK) return false;
        // A zero arrivalTime marks the ring's initial record, and ticks not past last_ mean a
        // repeat of the newest sample; either stops the batch. After ticks 500 and 501, a repeated
        // 501 ends it.
        if (s.arrivalTime == 0 || (haveLast_ && s.ticks <= last_)) break;
        haveLast_ = true;
        last_ = s.ticks;
        out.push_back(s);
    }
    return true;
}

void TrackerSource::stop() {
    // started_ guards the library call, which makes repeated stop() calls harmless.
    if (!started_) return;
    started_ = false;
    fenlarkTryStop(handle_);
}

SourceState TrackerSource::state() const {
    // If the state can't be read, state keeps FENLARK_STREAM_STOPPED, which maps to Ended.
    int state = FENLARK_STREAM_STOPPED;
    fenlarkTryGetStreamState(handle_, &state);
    switch (state) {
        case FENLARK_STREAM_RUNNING:
            return SourceState::Running;
        case FENLARK_STREAM_STALLED:
            return SourceState::Stalled;
        case FENLARK_STREAM_RECONNECTING:
            return SourceState::Reconnecting;
        default:
            return SourceState::Ended;
    }
}

std::vector<std::unique_ptr<SampleSource>> openTrackers(const Options& options) {
    std::vector<std::unique_ptr<SampleSource>> sources;
    for (const std::string& port : options.ports)
        sources.push_back(std::make_unique<TrackerSource>(port, nullptr, options.config));
    // Ports alone are enough: the device list is read only when ids are given or no port was.
    if (!options.ports.empty() && options.ids.empty()) return sources;

    constexpr std::uint32_t kMaxTrackers = 64;
    std::vector<DeviceInfo> found(kMaxTrackers);
    int n = 0;
    if (fenlarkTryGetDeviceList(found.data(), kMaxTrackers, &n) != FENLARK_OK)
        throw SourceError("cannot list the trackers: " + threadError());
    // A negative count is treated as a full list of kMaxTrackers entries; otherwise found shrinks
    // to the count.
    found.resize(n < 0 ? kMaxTrackers : static_cast<std::size_t>(n));
    // A tracker already opened through --port can't also satisfy an id.
    const auto taken = [&](const DeviceInfo& d) {
        return std::find(options.ports.begin(), options.ports.end(), d.port) != options.ports.end();
    };
    // No port was given either here, since ports without ids returned above, so every listed
    // tracker is opened.
    if (options.ids.empty()) {
        if (found.empty()) throw SourceError(withPortProblems("no tracker found"));
        for (const DeviceInfo& d : found)
            sources.push_back(std::make_unique<TrackerSource>(d.port, &d, options.config));
        return sources;
    }
    for (const std::string& id : options.ids) {
        // Each id takes the first listed tracker with that id whose port was not given explicitly.
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const DeviceInfo& d) { return id == d.id && !taken(d); });
        if (it == found.end())
            throw SourceError(withPortProblems("no tracker with the id '" + id + "' found"));
        sources.push_back(std::make_unique<TrackerSource>(it->port, &*it, options.config));
    }
    return sources;
}

}  // namespace Recorder
