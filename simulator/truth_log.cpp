/*
 * Keeps, for each packet sent, its tick, timestamp, canonical orientation and host sample time in
 * a deque that mutex_ guards, trimmed to the last historyTicks_ ticks, and optionally appends it
 * to a CSV file. The deque stays sorted by tick because record receives increasing ticks, so find
 * can turn a wrapped 32-bit timestamp into a tick through the newest entry and then binary-search
 * for it. CSV rows are written outside the lock and reach the file only when flush is called.
 */
#include "truth_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "quoted_text.h"

namespace sim {

TruthLog::TruthLog(const std::string& csvPath, std::uint64_t historyTicks)
    : historyTicks_(historyTicks) {
    // With an empty path no file is opened, and record only keeps the in-memory history.
    if (csvPath.empty()) return;
    const std::string name = "tracker_sim: truth file " + quotedText(csvPath, 1024);
    // Opening a FIFO for writing would wait for a reader, before the
    // simulator even serves; anything but a regular file is refused.
    struct stat st {};
    // A path that does not exist fails stat and goes on to the open below, which creates it.
    if (::stat(csvPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error(
            name + (S_ISDIR(st.st_mode) ? ": is a directory" : ": is not a regular file"));
    csv_.open(csvPath, std::ios::trunc);
    if (!csv_) throw std::runtime_error(name + ": cannot create it: " + std::strerror(errno));
    csv_.precision(9);
    csv_ << "timestamp,qw,qx,qy,qz,host_s\n";
    csv_.flush();
}

void TruthLog::record(std::uint32_t timestamp, std::uint64_t tick, const Quat& orientation,
                      HostTime sampled) {
    const Quat q = canonical(orientation);
    {
        std::lock_guard lock(mutex_);
        // The front is dropped while it lies more than historyTicks_ before this tick; the entry
        // just pushed never is, since its own difference is 0. With a window of 600000 and tick
        // 700000, entries below tick 100000 go.
        entries_.push_back({tick, timestamp, q, sampled});
        while (tick - entries_.front().tick > historyTicks_) entries_.pop_front();
    }
    if (csv_.is_open()) {
        // Microseconds of a clock that counts since boot: fixed notation.
        char host[32];
        std::snprintf(host, sizeof host, "%.7f",
                      std::chrono::duration<double>(sampled.time_since_epoch()).count());
        csv_ << timestamp << ',' << q.w << ',' << q.x << ',' << q.y << ',' << q.z << ',' << host
             << '\n';
        // Marks rows as written since the last flush, so flush touches the stream only when
        // needed.
        dirty_ = true;
    }
}

void TruthLog::flush() {
    if (dirty_) csv_.flush();
    dirty_ = false;
}

std::optional<Quat> TruthLog::at(std::uint32_t timestamp) const {
    std::lock_guard lock(mutex_);
    if (const Entry* e = find(timestamp)) return e->q;
    return std::nullopt;
}

std::optional<TruthLog::HostTime> TruthLog::sampledAt(std::uint32_t timestamp) const {
    std::lock_guard lock(mutex_);
    if (const Entry* e = find(timestamp)) return e->sampled;
    return std::nullopt;
}

const TruthLog::Entry* TruthLog::find(std::uint32_t timestamp) const {
    if (entries_.empty()) return nullptr;
    // Unwrap through the newest entry: how far back timestamp lies.
    const Entry& newest = entries_.back();
    // The difference wraps at 32 bits: newest timestamp 5 and asked 0xFFFFFFFE give 7 ticks back.
    const std::uint64_t back = static_cast<std::uint32_t>(newest.timestamp - timestamp);
    // A timestamp that would lie before tick 0 was never recorded.
    if (back > newest.tick) return nullptr;
    const std::uint64_t tick = newest.tick - back;
    // Binary search relies on ticks increasing from one record call to the next.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), tick,
                                     [](const Entry& e, std::uint64_t t) { return e.tick < t; });
    // A tick that was trimmed away or never sent is not found.
    if (it == entries_.end() || it->tick != tick) return nullptr;
    return &*it;
}

}  // namespace sim
