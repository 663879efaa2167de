/*
 * Implements the single-writer sample ring. Every index and flag sits under one mutex. publish
 * advances head, read advances tail toward head, waitUnread sleeps on the condition variable only
 * while counted in waiters_, and interrupt makes every wait return at once.
 */
#include "sample_ring.h"

namespace Quorvane {

SampleRing::SampleRing(uint16_t length)
    : length_(length < 2 ? 2 : length),
      slots_(new SensorSample[length_]),
      times_(new SampleTime[length_]) {
    // Every slot starts with the identity sample, so read() or newest() before any publish hands
    // out valid values.
    for (uint16_t i = 0; i < length_; ++i) slots_[i] = initialSample();
}

SensorSample SampleRing::initialSample() {
    SensorSample s{};
    s.quat[0] = 1.0f;
    return s;
}

void SampleRing::reset() {
    std::lock_guard lock(lock_);
    // Only slot 0 is reset because head and tail both return to it. Other slots are overwritten by
    // publish before they can be reached.
    slots_[0] = initialSample();
    times_[0] = SampleTime{};
    head_ = tail_ = 0;
    newestRead_ = true;
    interrupted_ = false;
}

void SampleRing::publish(const SensorSample& sample, const SampleTime& time) {
    bool wake;
    {
        std::lock_guard lock(lock_);
        const auto next = static_cast<uint16_t>((head_ + 1) % length_);
        // Example: with length 4, head 3 and tail 0, next is 0, which equals tail. Tail moves to
        // 1, dropping the oldest unread sample.
        if (next == tail_) tail_ = static_cast<uint16_t>((tail_ + 1) % length_);
        slots_[next] = sample;
        times_[next] = time;
        head_ = next;
        newestRead_ = false;
        wake = waiters_ > 0;
    }
    // A reader that polls, or none, costs no system call.
    if (wake) published_.notify_all();
}

void SampleRing::read(SensorSample* out, SampleTime* time) {
    // Two threads reading one handle cannot corrupt the read position.
    std::lock_guard lock(lock_);
    *out = slots_[tail_];
    if (time) *time = times_[tail_];
    // At the newest sample, tail stays put and repeated reads return it again. newestRead_ records
    // that it has been handed out.
    if (tail_ != head_)
        tail_ = static_cast<uint16_t>((tail_ + 1) % length_);
    else
        newestRead_ = true;
}

void SampleRing::newest(SensorSample* out) const {
    std::lock_guard lock(lock_);
    *out = slots_[head_];
}

bool SampleRing::waitUnread(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    const auto unread = [this] { return tail_ != head_ || !newestRead_; };
    // Once interrupted, the wait returns at once without sleeping.
    if (unread() || interrupted_) return unread();
    ++waiters_;
    // The predicate absorbs spurious wakeups and ends the wait on interrupt as well as on data.
    published_.wait_for(lock, timeout, [&] { return unread() || interrupted_; });
    --waiters_;
    return unread();
}

void SampleRing::interrupt() {
    {
        std::lock_guard lock(lock_);
        interrupted_ = true;
    }
    published_.notify_all();
}

}  // namespace Quorvane
