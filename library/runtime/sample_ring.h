// The ring of samples between the acquisition thread (one writer) and the
// caller of fenlarkGetData (one reader at a time).
//
// The writer fills a sample and its time record on its own and publishes
// them under the lock, once per sample: the slot after head takes the copy,
// head moves onto it, and tail moves on when the ring was full. A waiting
// reader is woken only when there is one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "quorvane.h"

namespace Quorvane {

// When a sample was taken and how it arrived, beside the sample itself.
struct SampleTime {
    uint32_t rawTicks = 0;    // the device clock as sent (100 us units)
    uint64_t ticks = 0;       // continuous: across clock wraps and reconnects
    int64_t arrivalNs = 0;    // steady clock when the packet was decoded
    uint32_t reconnects = 0;  // reconnects of the stream before this sample
};

class SampleRing {
  public:
    // At least 2 slots, whatever is asked: the writer needs one slot the
    // reader cannot be on.
    explicit SampleRing(uint16_t length);

    uint16_t length() const { return length_; }

    // Empties the ring to slot 0 holding the initial sample (zero values,
    // identity quaternion). Takes the lock.
    void reset();

    // Writer: stores the sample and its time record as the newest (dropping
    // the oldest unread sample when the ring is full) and wakes a waiting
    // reader. Takes the lock once.
    void publish(const SensorSample& sample, const SampleTime& time);

    // Reader: copies the sample at the read position and moves on unless it
    // is the newest. Takes the lock.
    void read(SensorSample* out, SampleTime* time = nullptr);
    // Copies the newest sample. Takes the lock.
    void newest(SensorSample* out) const;

    // Reader: waits until read() would hand out a sample it has not handed
    // out before, at most `timeout`, or until interrupt(). True when there
    // is such a sample.
    bool waitUnread(std::chrono::milliseconds timeout);
    // Wakes every waiter at once, and keeps later waits from sleeping, until
    // reset(): nothing more will come (stop, close, a port that hung up).
    // Takes the lock.
    void interrupt();

    static SensorSample initialSample();

  private:
    uint16_t length_;
    std::unique_ptr<SensorSample[]> slots_;
    std::unique_ptr<SampleTime[]> times_;  // beside slots_, index for index
    mutable std::mutex lock_;
    uint16_t head_ = 0;  // newest published sample
    uint16_t tail_ = 0;  // next sample the reader gets
    // The sample at head_ has been handed out by read() (or is the initial one).
    bool newestRead_ = true;
    bool interrupted_ = false;  // see interrupt()
    int waiters_ = 0;           // readers asleep in waitUnread
    std::condition_variable published_;
};

}  // namespace Quorvane
