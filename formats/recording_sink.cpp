/*
 * Records live tracker streams through a RecordingWriter and counts, for each tracker, its
 * samples, reconnects and device-clock gaps. Every public RecordingSink call takes the one mutex,
 * so reader threads may call write() at the same time. GapCounter is fed one sample at a time from
 * write() and turns tick steps into gap and missing-sample estimates. fail() keeps the first
 * writer failure in error_; after that, write() and flushIfDue() return false, and addTracker()
 * and close() throw it.
 */
#include "recording_sink.h"

#include <cmath>
#include <exception>

namespace formats {

// The first sample only sets the baseline. With a period of 10 ticks, a step of 16 is late (32 >
// 30) and adds one gap of round(1.6) - 1 = 1 missing sample. A step of 15 is not late (30 > 30
// fails). A reconnect with a step of 100 adds a gap of 9 missing samples.
void GapCounter::add(const FenlarkSampleEx& s) {
    if (!started_) {
        started_ = true;
        lastTicks_ = s.ticks;
        lastReconnects_ = s.reconnects;
        return;
    }
    const bool reconnected = s.reconnects != lastReconnects_;
    // ticks only grow; a repeat or a step back (none expected) tells nothing.
    const std::uint64_t step = s.ticks > lastTicks_ ? s.ticks - lastTicks_ : 0;
    lastTicks_ = s.ticks;
    lastReconnects_ = s.reconnects;
    if (step == 0) {
        if (reconnected) ++gaps_;
        return;
    }
    // A reconnect's step is the outage, not a period.
    if (!reconnected && (period_ == 0 || step < period_)) period_ = step;
    // This is reached only while no plain step has been seen, so leading reconnect steps count as
    // gaps with no missing estimate.
    if (period_ == 0) {
        if (reconnected) ++gaps_;
        return;
    }
    const bool late = 2 * step > 3 * period_;
    if (late || reconnected) {
        ++gaps_;
        const auto periods = static_cast<std::uint64_t>(
            std::llround(static_cast<double>(step) / static_cast<double>(period_)));
        if (periods > 1) missing_ += periods - 1;
    }
}

RecordingSink::RecordingSink(std::unique_ptr<RecordingWriter> writer)
    : writer_(std::move(writer)), lastFlush_(Clock::now()) {
    files_ = writer_->files();
}

RecordingSink::~RecordingSink() {
    try {
        close();
    } catch (const std::exception&) {
        // Kept in error_; a destructor has no one to tell.
    }
}

std::size_t RecordingSink::addTracker(const TrackerMeta& meta) {
    std::lock_guard lock(mutex_);
    if (closed_)
        throw WriteError("the recording " + (files_.empty() ? "" : files_.front()) + " is closed");
    if (!error_.empty()) throw WriteError(error_);
    std::size_t index;
    try {
        index = writer_->addTracker(meta);
        files_ = writer_->files();
    } catch (const WriteError& e) {
        fail(e.what());
        throw;
    }
    // Grows the table so that write()'s bounds check accepts the index; an index already present
    // keeps its counts.
    if (index >= trackers_.size()) trackers_.resize(index + 1);
    return index;
}

bool RecordingSink::write(std::size_t tracker, const FenlarkSampleEx* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (closed_ || !error_.empty() || tracker >= trackers_.size()) return false;
    Tracker& t = trackers_[tracker];
    for (std::size_t i = 0; i < count; ++i) {
        try {
            // A failure stops here: samples before i are written and counted, while this one and
            // the rest are not.
            writer_->write(tracker, samples[i]);
        } catch (const std::exception& e) {
            fail(e.what());
            return false;
        }
        const FenlarkSampleEx& s = samples[i];
        if (!t.hasLast) {
            t.hasLast = true;
            t.firstReconnects = s.reconnects;
        }
        ++t.counts.samples;
        // This is an unsigned difference from the first recorded sample's count, so reconnects
        // made before recording started are left out.
        t.counts.reconnects = s.reconnects - t.firstReconnects;
        t.gaps.add(s);
        t.counts.gaps = t.gaps.gaps();
        t.counts.missing = t.gaps.missing();
    }
    return true;
}

bool RecordingSink::flushIfDue() {
    std::lock_guard lock(mutex_);
    if (closed_ || !error_.empty()) return error_.empty();
    const Clock::time_point now = Clock::now();
    // Limits flushes to one per second of steady-clock time, however often the caller asks.
    if (now - lastFlush_ < std::chrono::seconds(1)) return true;
    lastFlush_ = now;
    try {
        writer_->flush();
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
    return true;
}

void RecordingSink::close() {
    std::lock_guard lock(mutex_);
    if (!closed_) {
        closed_ = true;
        try {
            writer_->close();
            files_ = writer_->files();
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }
    // This runs on every call, so each later close(), and the destructor, throws the kept error
    // again.
    if (!error_.empty()) throw WriteError(error_);
}

RecordingCounts RecordingSink::counts(std::size_t tracker) const {
    std::lock_guard lock(mutex_);
    return tracker < trackers_.size() ? trackers_[tracker].counts : RecordingCounts{};
}

RecordingCounts RecordingSink::total() const {
    std::lock_guard lock(mutex_);
    RecordingCounts sum;
    for (const Tracker& t : trackers_) {
        sum.samples += t.counts.samples;
        sum.gaps += t.counts.gaps;
        sum.missing += t.counts.missing;
        sum.reconnects += t.counts.reconnects;
    }
    return sum;
}

std::size_t RecordingSink::trackerCount() const {
    std::lock_guard lock(mutex_);
    return trackers_.size();
}

std::vector<std::string> RecordingSink::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::string RecordingSink::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RecordingSink::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void RecordingSink::fail(const std::string& message) {
    // Only the first message is kept, and an empty one is replaced, so a non-empty error_ always
    // marks a failure.
    if (error_.empty()) error_ = message.empty() ? "write failed" : message;
}

}  // namespace formats
