#include "virtual_fenlark.h"

#include <pthread.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "device_list.h"
#include "packet_decoder.h"

namespace Quorvane {
namespace {

constexpr int32_t kOrientationChannel = 1 << 10;
constexpr int32_t kMotionChannels = 0x1FF;  // magnetometer, accelerometer, gyroscope complete

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VirtualFenlark::VirtualFenlark(uint16_t length) : ring_(length) {}

VirtualFenlark::~VirtualFenlark() {
    try {
        close();
    } catch (...) {
        // Nothing can be reported from here; the connection is released anyway.
    }
}

FenlarkIMU& VirtualFenlark::imu() {
    if (!imu_) throw std::runtime_error("No Fenlarker open");
    return *imu_;
}

void VirtualFenlark::connect(const char* port) {
    close();
    io_ = createPlatformIO(kPortBufferSize);
    // Opens `path` and identifies the device, with one more attempt when the
    // device did not identify: a loaded host can miss the short reply window.
    // A port that can't be opened is refused at once; waiting won't change it.
    const auto identify = [this](const std::string& path) {
        for (int attempt = 1;; ++attempt) {
            try {
                io_->open(path, kBaudRate);
                imu_ = std::make_unique<FenlarkIMU>(io_.get());
                return;
            } catch (const PortOpenError&) {
                throw;
            } catch (const std::runtime_error&) {
                io_->close();
                if (attempt >= kConnectAttempts) throw;
            }
        }
    };
    if (port && *port) {
        try {
            identify(port);
        } catch (const PortOpenError&) {
            io_.reset();
            throw;  // says why and names the port already
        } catch (const std::runtime_error& e) {
            io_->close();
            io_.reset();
            const FenlarkPortProblem problem = attemptProblem(port, e);
            throw CodedError(errorForPortProblem(problem.reason),
                             std::string(errorName(errorForPortProblem(problem.reason))) + " on " +
                                 port + ": " + problem.message);
        }
        return;
    }
    // Why each candidate failed, for the message when none identifies.
    std::string reasons;
    int firstCode = FENLARK_OK;
    const unsigned candidates = io_->portCount();
    for (unsigned i = 0; i < candidates && !imu_; ++i) {
        const std::string path = io_->portPath(i);
        try {
            identify(path);
        } catch (const std::runtime_error& e) {
            io_->close();
            const FenlarkPortProblem problem = attemptProblem(path, e);
            if (firstCode == FENLARK_OK) firstCode = errorForPortProblem(problem.reason);
            reasons += (reasons.empty() ? "" : "; ") + path + ": " + problem.message;
        }
    }
    if (!imu_) {
        io_.reset();
        if (candidates == 0)
            throw CodedError(FENLARK_ERROR_NOT_FOUND,
                             "no tracker found: no serial port with the tracker's USB ID "
                             "ffff:0005, and none named in QUORVANE_EXTRA_PORTS");
        throw CodedError(firstCode, "no tracker could be opened: " + reasons);
    }
}

ErrorRecord VirtualFenlark::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void VirtualFenlark::setLastError(ErrorRecord record) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(record);
}

void VirtualFenlark::open(const char* port, const SensorConfig* config) {
    connect(port);
    imu_->stopStreaming(false);
    openConfig_ = imu_->getConfig(true);
    if (config) {
        openConfig_ = *config;
        imu_->setConfig(*config);
    }
    loadBoresight();
    const bool jitter = imu_->getJitterStatus();
    std::lock_guard lock(settingsMutex_);
    jitterEnabled_ = jitter;
}

void VirtualFenlark::close() {
    if (isStarted()) {
        try {
            stop();
        } catch (const std::exception&) {
            // The thread has ended; a device that no longer answers must not
            // keep the connection from being released.
        }
    }
    std::lock_guard lock(imuMutex_);
    imu_.reset();  // stops the stream and closes the port
    io_.reset();
}

void VirtualFenlark::loadBoresight() {
    float heading[4], alignment[4];
    bool enabled = false;
    bool loaded = true;
    try {
        imu_->getBoresight(heading, alignment);
        enabled = imu_->getBoresightStatus();
    } catch (const std::runtime_error&) {
        loaded = false;
    }
    std::lock_guard lock(settingsMutex_);
    if (loaded) {
        boresight_.setReferences({heading[0], heading[1], heading[2], heading[3]},
                                 {alignment[0], alignment[1], alignment[2], alignment[3]});
        boresight_.enabled = enabled;
    } else {
        boresight_.setReferences({1, 0, 0, 0}, {1, 0, 0, 0});
        boresight_.enabled = false;
    }
}

void VirtualFenlark::storeBoresight() {
    BoresightState state;
    {
        std::lock_guard lock(settingsMutex_);
        state = boresight_;
    }
    const float heading[4] = {state.heading.w, state.heading.x, state.heading.y, state.heading.z};
    const float alignment[4] = {state.alignment.w, state.alignment.x, state.alignment.y,
                                state.alignment.z};
    try {
        imu().setBoresightStatus(state.enabled);
        imu().setBoresight(heading, alignment);
    } catch (const TrackerGoneError&) {
        std::fputs("Sending boresight data to sensor failed: the tracker is gone.\n", stderr);
    } catch (const NoReplyError&) {
        // Old firmware refuses the record; a device that says nothing at all
        // is hung, and new firmware would not help it.
        std::fputs("Sending boresight data to sensor failed: the tracker did not answer.\n",
                   stderr);
    } catch (const std::runtime_error&) {
        std::fputs("Sending boresight data to sensor failed.  Please update your firmware.\n",
                   stderr);
    }
}

bool VirtualFenlark::isStarted() const {
    return started_.load();
}

bool VirtualFenlark::start() {
    {
        // Raises before any state changes on a closed tracker.
        std::lock_guard lock(imuMutex_);
        if (!imu_) throw std::runtime_error("No Fenlarker open");
    }
    std::lock_guard lock(stateMutex_);
    finished_ = false;
    running_ = true;
    if (started_) return true;   // already started: the flags are asserted again
    FenlarkIMU& device = *imu_;  // no thread runs that could replace it

    filter_ = std::make_unique<HostFilter>(profile_.load());
    portGone_ = false;
    reconnecting_ = false;
    stopRequested_ = false;
    reconnects_ = 0;
    tickOffset_ = 0;
    rebase_ = false;
    haveLast_ = false;
    stallLimitMs_ = stallLimitMs(device.getConfig(false).frequency);
    rawMode_ = device.getConfig(false).raw != 0;
    // 8 data bits, 2 stop bits and the start bit: 11 bits a byte.
    lineSeconds_ = packetLayout(device.getConfig(false)).length * 11.0 / kBaudRate;
    {
        std::lock_guard clockLock(clockMutex_);
        clock_.reset();
    }
    lastPacketMs_ = steadyMs();
    started_ = true;
    try {
        device.startStreaming();
    } catch (...) {
        // Stopped again: with no thread, a later stop would wait for it forever.
        running_ = false;
        finished_ = true;
        filter_.reset();
        started_ = false;
        throw;
    }
    ring_.reset();
    try {
        thread_ = std::thread([this] { acquire(); });
    } catch (const std::system_error&) {
        running_ = false;
        finished_ = true;
        filter_.reset();
        started_ = false;
        device.stopStreaming(false);
        throw std::runtime_error("Could not start the acquisition thread");
    }
    return true;
}

bool VirtualFenlark::stop() {
    {
        // Raises on a closed tracker before anything changes. The connection
        // itself is taken only once the thread has ended: a reconnect may
        // replace it until then.
        std::lock_guard lock(imuMutex_);
        if (!imu_) throw std::runtime_error("No Fenlarker open");
    }
    bool gone;
    {
        // A reader waiting for data must not sleep out its timeout, nor a
        // search for the tracker its waits.
        stopRequested_ = true;
        ring_.interrupt();
        std::unique_lock lock(stateMutex_);
        while (!finished_) {
            running_ = false;
            wakeCond_.notify_all();
            if (portWatcher_) portWatcher_->stop();
            finishedCond_.wait(lock);
        }
        if (thread_.joinable()) thread_.join();
        // Stopped from here on, even if the device does not take the stop.
        filter_.reset();
        started_ = false;
        stopRequested_ = false;
        // Stopped while looking for the tracker: it is not there to be told.
        gone = io_->hungUp() || reconnecting_.exchange(false);
        if (!gone) imu_->stopStreaming(true);
    }
    if (gone) {
        // The tracker is gone (unplugged): nothing can be stored on it, and
        // that is no failure of the host. Release the port at once, so that
        // a tracker plugged in again can be opened.
        std::lock_guard lock(imuMutex_);
        imu_.reset();
        io_.reset();
        return true;
    }
    storeBoresight();
    return imu_->setJitterStatus(jitterEnabled());
}

int VirtualFenlark::streamState() const {
    if (!started_.load()) return FENLARK_STREAM_STOPPED;
    if (reconnecting_.load()) return FENLARK_STREAM_RECONNECTING;
    if (portGone_.load()) return FENLARK_STREAM_PORT_GONE;
    if (steadyMs() - lastPacketMs_.load() > stallLimitMs_.load()) return FENLARK_STREAM_STALLED;
    return FENLARK_STREAM_RUNNING;
}

void VirtualFenlark::waitForStop() {
    std::unique_lock lock(stateMutex_);
    wakeCond_.wait(lock, [this] { return !running_.load(); });
}

void VirtualFenlark::acquire() {
    // Named, so that it can be told apart in a debugger or profiler.
    pthread_setname_np(pthread_self(), "fenlark-acq");
#ifdef __linux__
    // The port's waits sleep until a packet's last byte is due; the default
    // slack (50 us) would stamp every packet that much late.
    (void)prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    jitter_.reset();
    jitterGain_.store(1.0);
    while (running_.load()) {
        const bool hungUp = io_->hungUp();
        // Silence counts only after a packet came: a stream that never
        // started (ASCII output, no channels) is not helped by reopening it.
        const bool silent = reconnectEnabled_.load() && haveLast_ && !rebase_ &&
                            steadyMs() - lastPacketMs_.load() > reconnectAfterMs();
        if ((hungUp || silent) && reconnectEnabled_.load()) {
            if (!reconnect()) break;  // stopped while looking
            continue;
        }
        if (hungUp) {
            // Nothing will arrive any more: keep the last sample and wait,
            // without using the processor, until the program stops us.
            // Readers waiting for data learn it at once.
            portGone_ = true;
            ring_.interrupt();
            waitForStop();
            break;
        }
        SensorSample local = SampleRing::initialSample();
        const char* failure;
        try {
            // Not raising for the common "no packet yet": a poll of a quiet
            // stream would otherwise cost an exception per round.
            failure = imu_->tryReadPacket(&local);
        } catch (const std::exception&) {
            // Not expected while started; should it repeat, it must not spin.
            failure = "port error";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // No sample this time. The call waited for bytes or consumed some,
        // so going round again at once does not spin.
        if (failure) continue;
        // One reading of the clock serves the stall check, the time record
        // and the timestamps' continuation.
        const auto arrived = std::chrono::steady_clock::now();
        lastPacketMs_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived.time_since_epoch())
                .count();
        process(local, arrived);
    }
    std::lock_guard lock(stateMutex_);
    finished_ = true;
    finishedCond_.notify_all();
}

void VirtualFenlark::process(const SensorSample& sample,
                             std::chrono::steady_clock::time_point arrived) {
    SensorSample out = sample;
    const SensorConfig config = imu_->getConfig(false);
    if (!(config.channels & kOrientationChannel) &&
        (config.channels & kMotionChannels) == kMotionChannels) {
        bool jitterOn;
        JitterParams params;
        {
            std::lock_guard lock(settingsMutex_);
            jitterOn = jitterEnabled_;
            params = jitterParams_;
        }
        try {
            const double gain =
                jitterOn && filter_->initialised() ? jitter_.step(sample.gyr, params) : 1.0;
            jitterGain_.store(gain);
            filter_->update(&sample, &out, gain);
        } catch (...) {
            // A filter that failed on this sample may be left in any state:
            // drop the sample (the ring keeps the last good one) and start
            // the estimate afresh from the next.
            filter_ = std::make_unique<HostFilter>(profile_.load());
            jitter_.reset();
            return;
        }
    }
    // The device clock starts at 0 again after a reconnect: the timestamps
    // handed out go on from the last one by the time the host saw pass.
    const int64_t nowMs = lastPacketMs_.load();
    if (rebase_) {
        const int64_t gapMs = nowMs - lastSampleMs_;
        const uint32_t gapTicks = static_cast<uint32_t>(gapMs > 0 ? gapMs * 10 : 1);
        tickOffset_ = lastTimestamp_ + gapTicks - sample.timestamp;
        ticks_ += gapTicks;
        rebase_ = false;
    } else if (haveLast_) {
        ticks_ += static_cast<uint32_t>(sample.timestamp - lastRaw_);  // across the wrap
    } else {
        ticks_ = sample.timestamp;
    }
    haveLast_ = true;
    lastRaw_ = sample.timestamp;
    lastSampleMs_ = nowMs;
    out.timestamp = sample.timestamp + tickOffset_;
    lastTimestamp_ = out.timestamp;

    SampleTime time;
    time.rawTicks = sample.timestamp;
    time.ticks = ticks_;
    time.arrivalNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(arrived.time_since_epoch()).count();
    time.reconnects = reconnects_.load();
    {
        std::lock_guard lock(clockMutex_);
        clock_.add(ticks_, static_cast<double>(time.arrivalNs) * 1e-9, lineSeconds_);
        clockTicks_ = ticks_;
        clockTimestamp_ = out.timestamp;
    }
    ring_.publish(out, time);
}

bool VirtualFenlark::hostTimesOf(uint32_t timestamp, double* monotonic, double* system) const {
    SampleTime time;
    {
        std::lock_guard lock(clockMutex_);
        // Timestamps run on from the newest by a wrapping difference.
        time.ticks = clockTicks_ - static_cast<uint32_t>(clockTimestamp_ - timestamp);
    }
    return hostTimes(time, monotonic, system);
}

bool VirtualFenlark::hostTimes(const SampleTime& time, double* monotonic, double* system) const {
    double host;
    bool converged;
    {
        std::lock_guard lock(clockMutex_);
        host = clock_.hostTime(time.ticks);
        converged = clock_.converged();
    }
    *monotonic = host;
    // The system clock's reading for the same instant: the two clocks'
    // difference now (the system clock may be stepped; NTP or PTP keep it
    // common to several machines).
    const auto steadyNow = std::chrono::steady_clock::now();
    const auto systemNow = std::chrono::system_clock::now();
    const double steadySeconds =
        std::chrono::duration<double>(steadyNow.time_since_epoch()).count();
    const double systemSeconds =
        std::chrono::duration<double>(systemNow.time_since_epoch()).count();
    *system = host + (systemSeconds - steadySeconds);
    return converged;
}

bool VirtualFenlark::reconnect() {
    reconnecting_ = true;
    const RestoreState restore = restoreState();
    const std::string id = imu_->id();
    // A silent port is still ours: let it go, or the tracker could not come
    // back on it.
    io_->close();
    TrackerFinder finder(id, &stopRequested_);
    // Made before the first round, so that a tracker plugged in during it is
    // not missed; stop ends its waits.
    const std::unique_ptr<PortWatcher> watcher = createPortWatcher();
    {
        std::lock_guard lock(stateMutex_);
        portWatcher_ = watcher.get();
    }
    while (running_.load()) {
        if (std::optional<Connection> found = finder.round(restore)) {
            {
                std::lock_guard lock(stateMutex_);
                portWatcher_ = nullptr;
            }
            {
                std::lock_guard lock(imuMutex_);
                std::swap(io_, found->io);
                std::swap(imu_, found->imu);
            }
            found.reset();  // the dead connection, closed
            // The estimate starts afresh from the tracker's first sample.
            filter_ = std::make_unique<HostFilter>(profile_.load());
            jitter_.reset();
            rebase_ = true;
            ++reconnects_;
            {
                // Another link, other delays: the mapping starts over.
                std::lock_guard clockLock(clockMutex_);
                clock_.reset();
            }
            lastPacketMs_ = steadyMs();
            reconnecting_ = false;
            return true;
        }
        // At least every 250 ms, asleep meanwhile; a tty added or removed
        // (where udev runs) or a stop wakes it.
        watcher->wait(250);
    }
    std::lock_guard lock(stateMutex_);
    portWatcher_ = nullptr;
    return false;
}

RestoreState VirtualFenlark::restoreState() {
    RestoreState r;
    r.config = imu_->getConfig(false);
    std::lock_guard lock(settingsMutex_);
    r.writes = unsavedWrites_;
    r.jitter = jitterEnabled_;
    r.boresight = boresight_;
    return r;
}

int VirtualFenlark::reconnectAfterMs() const {
    const int asked = reconnectAfterMs_.load();
    if (asked > 0) return asked;
    const int limit = stallLimitMs_.load();
    return limit > 1000 ? limit : 1000;
}

void VirtualFenlark::setReconnect(bool on, uint32_t afterMs) {
    reconnectAfterMs_ = static_cast<int>(afterMs > 3600000u ? 3600000u : afterMs);
    reconnectEnabled_ = on;
}

void VirtualFenlark::rememberWrite(const std::string& key, std::function<void(FenlarkIMU&)> write) {
    std::lock_guard lock(settingsMutex_);
    unsavedWrites_[key] = std::move(write);
}

void VirtualFenlark::forgetWrites() {
    std::lock_guard lock(settingsMutex_);
    unsavedWrites_.clear();
}

void VirtualFenlark::copyId(char* out) const {
    std::lock_guard lock(imuMutex_);
    if (!imu_) throw std::runtime_error("No Fenlarker open");
    std::memcpy(out, imu_->id(), 8);
}

SensorConfig VirtualFenlark::heldConfig() const {
    std::lock_guard lock(imuMutex_);
    if (!imu_) throw std::runtime_error("No Fenlarker open");
    return imu_->getConfig(false);
}

void VirtualFenlark::getData(SensorSample* out, SampleTime* time) {
    ring_.read(out, time);
    BoresightState state;
    {
        std::lock_guard lock(settingsMutex_);
        if (!boresight_.enabled) return;
        state = boresight_;
    }
    // RAW readings are not in the frame the references were taken in.
    if (rawMode_.load()) return;
    applyBoresight(state, out);
}

bool VirtualFenlark::waitForData(uint32_t timeoutMs) {
    if (!started_.load() || portGone_.load()) return false;
    // Woken early by stop (close stops first) and by a port that hung up.
    return ring_.waitUnread(std::chrono::milliseconds(timeoutMs)) && started_.load();
}

bool VirtualFenlark::boresightEnabled() const {
    std::lock_guard lock(settingsMutex_);
    return boresight_.enabled;
}

bool VirtualFenlark::setBoresight(bool on) {
    {
        std::lock_guard lock(settingsMutex_);
        boresight_.enabled = on;
    }
    if (isStarted()) return on;  // stored on the device at stop
    return imu().setBoresightStatus(on);
}

bool VirtualFenlark::boresight(int mode) {
    SensorSample newest;
    ring_.newest(&newest);
    {
        std::lock_guard lock(settingsMutex_);
        takeBoresightReference(boresight_, mode,
                               {newest.quat[0], newest.quat[1], newest.quat[2], newest.quat[3]});
    }
    return setBoresight(true);
}

bool VirtualFenlark::jitterEnabled() const {
    std::lock_guard lock(settingsMutex_);
    return jitterEnabled_;
}

bool VirtualFenlark::setJitterStatus(bool on) {
    {
        std::lock_guard lock(settingsMutex_);
        jitterEnabled_ = on;
    }
    if (isStarted()) return on;  // stored on the device at stop
    return imu().setJitterStatus(on);
}

JitterParams VirtualFenlark::jitterParams() const {
    std::lock_guard lock(settingsMutex_);
    return jitterParams_;
}

void VirtualFenlark::setJitterParams(const JitterParams& params) {
    std::lock_guard lock(settingsMutex_);
    jitterParams_ = params;
}

}  // namespace Quorvane
