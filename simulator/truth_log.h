// The truth of every packet sent: its orientation and the host instant at
// which the device sampled it. A bounded in-memory history for lookups by
// timestamp from any thread, and optionally a CSV file (header
// "timestamp,qw,qx,qy,qz,host_s", one row per packet, w >= 0, host_s in
// seconds of the steady clock, CLOCK_MONOTONIC on Linux, so comparable
// with any other process's monotonic readings).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "vec_math.h"

namespace sim {

class TruthLog {
  public:
    // Keeps the packets of the last historyTicks (100 us units; default 60 s).
    // Throws std::runtime_error when csvPath is given and cannot be created.
    explicit TruthLog(const std::string& csvPath = {}, std::uint64_t historyTicks = 600000);

    using HostTime = std::chrono::steady_clock::time_point;

    // tick: 64-bit device clock since power-up, increasing; timestamp: what the
    // packet carried (clock start + tick, wrapped); sampled: when the device
    // took the sample, on the host's clock.
    void record(std::uint32_t timestamp, std::uint64_t tick, const Quat& q, HostTime sampled);
    // Writes buffered CSV rows out, so readers of the file see them.
    void flush();

    // The orientation sent with the packet carrying timestamp, if it is still
    // in the history.
    std::optional<Quat> at(std::uint32_t timestamp) const;
    // When the device took that sample, if it is still in the history.
    std::optional<HostTime> sampledAt(std::uint32_t timestamp) const;

  private:
    struct Entry {
        std::uint64_t tick;
        std::uint32_t timestamp;
        Quat q;
        HostTime sampled;
    };
    const Entry* find(std::uint32_t timestamp) const;  // caller holds mutex_

    const std::uint64_t historyTicks_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // guarded by mutex_
    std::ofstream csv_;          // serving thread only
    bool dirty_ = false;
};

}  // namespace sim
