// The tracker object behind every handle: the connection to one tracker,
// the sample ring, the acquisition thread while started, boresighting and
// jitter reduction.
//
// Threads: the caller's thread issues commands (only while stopped) and
// reads samples; the acquisition thread alone uses the port while started.
// Settings the acquisition thread or the reader use while a program may
// change them (boresight state, jitter flag and parameters) sit under
// settingsMutex_, so no reader sees half of a change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "boresight.h"
#include "clock_model.h"
#include "fenlark_imu.h"
#include "fenlark_io.h"
#include "host_filter.h"
#include "jitter_reduction.h"
#include "last_error.h"
#include "port_watcher.h"
#include "quorvane.h"
#include "reconnect.h"
#include "sample_ring.h"
#include "stream_timing.h"

namespace Quorvane {

class VirtualFenlark {
  public:
    // A closed, stopped tracker with a ring of max(length, 2) samples.
    explicit VirtualFenlark(uint16_t length = 2);
    // Stops the tracker if it is started, then closes it.
    ~VirtualFenlark();
    VirtualFenlark(const VirtualFenlark&) = delete;
    VirtualFenlark& operator=(const VirtualFenlark&) = delete;

    // Connects: `port` null or empty takes the first enumerated port whose
    // device identifies, otherwise that path. With `config` it is written to
    // the device, else the device's configuration is read. Then loads the
    // boresight state and the jitter flag. Raises on failure; a failure after
    // identification keeps the connection. Blocks (see fenlarkOpen).
    void open(const char* port, const SensorConfig* config);
    // Stops the tracker if started, stops the device's stream, closes the port.
    void close();
    bool isOpen() const { return imu_ != nullptr; }

    // Starts the device's stream and the acquisition thread; on a started
    // tracker only re-asserts the running state. Raises when the thread
    // cannot be created, leaving the tracker stopped.
    bool start();
    // Ends the thread (waits for it), stops the stream, stores the boresight
    // state (a failure is reported on stderr only) and the jitter flag (a
    // failure raises). Returns the jitter-flag write's result.
    bool stop();
    bool isStarted() const;
    // FENLARK_STREAM_*: stopped, running, stalled (no packet for
    // stallLimitMs of the configured rate) or port gone. Does not block;
    // any thread.
    int streamState() const;
    // The stall limit of the running stream, in milliseconds.
    int stallLimit() const { return stallLimitMs_.load(); }

    // Next sample of the ring, boresight-corrected when enabled and not RAW;
    // with `time`, the sample's time record too.
    void getData(SensorSample* out, SampleTime* time = nullptr);
    // Waits up to timeoutMs until getData has a sample it has not returned
    // yet; false at once when stopped or the port is gone.
    bool waitForData(uint32_t timeoutMs);

    // The protocol object of the open connection; raises "No Fenlarker open"
    // when closed.
    FenlarkIMU& imu();
    // The identification string (8 bytes with the terminator) and the held
    // configuration of the open tracker; raise "No Fenlarker open" when
    // closed. Any thread: a reconnect swaps the connection under imuMutex_.
    void copyId(char* out) const;
    SensorConfig heldConfig() const;

    // Reconnect (fenlarkSetReconnect): when on, a started tracker whose port
    // hangs up, or whose stream stays silent for afterMs (0: the stall limit,
    // at least 1 s), is looked for again and restored. Takes effect at once.
    void setReconnect(bool on, uint32_t afterMs);
    // The host instants (monotonic and system clock, seconds) at which the
    // tracker took the sample of `time`, from the clock model.
    // Returns whether the model has converged.
    bool hostTimes(const SampleTime& time, double* monotonic, double* system) const;
    // Likewise for a timestamp handed out (SensorSample.timestamp) within
    // 2^31 ticks before the newest; returns whether the model has converged.
    bool hostTimesOf(uint32_t timestamp, double* monotonic, double* system) const;
    bool reconnectEnabled() const { return reconnectEnabled_.load(); }
    uint32_t reconnects() const { return reconnects_.load(); }
    // What this handle wrote to the device since its last save, written
    // again after a reconnect; `key` names what was written, so a later
    // write of the same thing replaces the earlier one. forgetWrites after a
    // save. Caller's thread, while stopped.
    void rememberWrite(const std::string& key, std::function<void(FenlarkIMU&)> write);
    void forgetWrites();

    // The last failure recorded on this handle (fenlarkGetLastError). Any
    // thread; takes errorMutex_ only.
    ErrorRecord lastError() const;
    void setLastError(ErrorRecord record);

    bool boresightEnabled() const;
    // Writes the flag to the device only while stopped; returns true then,
    // `on` while started.
    bool setBoresight(bool on);
    // Takes the newest sample as reference for `mode`, then setBoresight(true).
    bool boresight(int mode);

    bool jitterEnabled() const;
    bool setJitterStatus(bool on);
    JitterParams jitterParams() const;

    // The host filter of the next start: StandardProfile or RobustProfile.
    FilterProfile filterProfile() const { return profile_.load(); }
    void setFilterProfile(FilterProfile profile) { profile_.store(profile); }
    void setJitterParams(const JitterParams& params);
    // The process-noise gain the acquisition thread last handed to the
    // filter (1.0 when jitter reduction did not run). For tests and tools.
    double jitterGain() const { return jitterGain_.load(); }

  private:
    void connect(const char* port);
    void loadBoresight();
    void storeBoresight();
    void acquire();  // the acquisition thread's body
    // The acquisition thread's handling of one decoded packet.
    void process(const SensorSample& sample, std::chrono::steady_clock::time_point arrived);
    // Parks the acquisition thread without CPU until stop wakes it.
    void waitForStop();
    // The acquisition thread's search for its tracker; false when stopped
    // meanwhile (reconnecting_ then stays set for stop to see).
    bool reconnect();
    RestoreState restoreState();
    int reconnectAfterMs() const;

    mutable std::mutex errorMutex_;
    ErrorRecord lastError_;  // guarded by errorMutex_

    // A reconnect replaces both in the acquisition thread; other threads
    // reading the identity or the held configuration take imuMutex_.
    mutable std::mutex imuMutex_;
    std::unique_ptr<FenlarkIO> io_;
    std::unique_ptr<FenlarkIMU> imu_;
    SensorConfig openConfig_{};

    mutable std::mutex settingsMutex_;
    BoresightState boresight_;    // guarded by settingsMutex_
    bool jitterEnabled_ = false;  // guarded by settingsMutex_
    JitterParams jitterParams_;   // guarded by settingsMutex_
    std::map<std::string, std::function<void(FenlarkIMU&)>> unsavedWrites_;  // settingsMutex_

    SampleRing ring_;

    // Start and stop: running_ is read by the thread without the mutex.
    std::mutex stateMutex_;
    std::condition_variable finishedCond_;
    std::atomic<bool> running_{false};
    bool finished_ = true;  // guarded by stateMutex_
    std::thread thread_;
    std::unique_ptr<HostFilter> filter_;  // exists only while started
    std::atomic<FilterProfile> profile_{StandardProfile};
    std::atomic<bool> started_{false};              // between start and stop (filter_ exists)
    JitterReduction jitter_;                        // the thread's own
    std::atomic<double> jitterGain_{1.0};           // published copy of the gain in use
    std::condition_variable wakeCond_;              // wakes a parked thread at stop
    std::atomic<bool> portGone_{false};             // set by the thread on a hang-up
    std::atomic<int64_t> lastPacketMs_{0};          // steady clock of the last packet
    std::atomic<int> stallLimitMs_{kStallFloorMs};  // set at start from the rate
    std::atomic<bool> rawMode_{false};              // RAW readings: set at start

    std::atomic<bool> reconnectEnabled_{false};
    std::atomic<int> reconnectAfterMs_{0};  // 0: the stall limit, at least 1 s
    std::atomic<bool> reconnecting_{false};
    std::atomic<bool> stopRequested_{false};  // ends a search's waits at once
    PortWatcher* portWatcher_ = nullptr;      // a search's, for stop to wake; stateMutex_
    std::atomic<uint32_t> reconnects_{0};

    // The acquisition thread's own: the timestamps it hands out run on across
    // a reconnect, whose tracker starts its clock at 0 again.
    uint32_t tickOffset_ = 0;  // added to the device clock
    bool rebase_ = false;      // the next packet is the first after a reconnect
    bool haveLast_ = false;
    uint32_t lastRaw_ = 0;        // device clock of the last packet
    uint32_t lastTimestamp_ = 0;  // timestamp handed out for it
    uint64_t ticks_ = 0;          // continuous ticks of the last packet
    int64_t lastSampleMs_ = 0;    // steady clock of the last packet

    // Device clock to host clock; fed by the acquisition thread, read by the
    // readers.
    mutable std::mutex clockMutex_;
    ClockModel clock_;             // guarded by clockMutex_
    uint64_t clockTicks_ = 0;      // continuous ticks of the newest sample, clockMutex_
    uint32_t clockTimestamp_ = 0;  // and its timestamp as handed out, clockMutex_
    double lineSeconds_ = 0;       // a packet's time on the line, set at start
};

}  // namespace Quorvane
