// One tracker read by a thread of its own into a bounded queue, for the
// bridge's publisher to take from. When the publisher falls behind (a slow
// or absent broker) the oldest samples are dropped and counted; memory stays
// at the queue's capacity. Remote commands are carried out by the reading
// thread, between reads, so that only one thread ever drives the handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "payload.h"
#include "quorvane.h"

namespace bridge {

class TrackerFeed {
  public:
    // Takes an open, stopped handle (destroyed with the feed). capacity:
    // samples the queue holds, at least 1.
    TrackerFeed(VirtualFenlark* handle, TrackerDescription description, std::size_t capacity);
    // stop()s and destroys the handle.
    ~TrackerFeed();
    TrackerFeed(const TrackerFeed&) = delete;
    TrackerFeed& operator=(const TrackerFeed&) = delete;

    // Turns reconnect on, starts the stream and the reading thread. Throws
    // std::runtime_error naming the tracker when the stream can't start.
    void start();
    // Ends the reading thread (within about 0.1 s) and stops the stream.
    // Idempotent; never throws.
    void stop();

    // Called on the reading thread, without the feed's lock, when samples
    // came or the state changed. Set before start().
    void setNotify(std::function<void()> notify) { notify_ = std::move(notify); }

    const TrackerDescription& description() const { return description_; }

    // Moves up to max of the oldest queued samples to the end of out; returns
    // how many. Any thread; takes the feed's lock.
    std::size_t take(std::vector<BridgeSample>& out, std::size_t max);
    std::size_t queued() const;
    // Host monotonic time (s) at which the oldest queued sample arrived; 0
    // when the queue is empty.
    double oldestArrival() const;

    // Samples taken from the library so far: the next sample's seq.
    std::uint64_t taken() const;
    // Samples that will never be published: pushed out of the full queue,
    // or given up on by the publisher (addDropped).
    std::uint64_t dropped() const;
    void addDropped(std::uint64_t n);
    TrackerState state() const;
    std::uint32_t reconnects() const;

    // Queues a command for the reading thread. Any thread; does not block.
    void post(const Command& command);

  private:
    void run();
    void execute(const Command& command);
    void drain();
    void updateState();

    VirtualFenlark* const handle_;
    const TrackerDescription description_;
    const std::size_t capacity_;
    std::function<void()> notify_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;                // commands or stop for a stopped stream
    std::deque<BridgeSample> queue_;              // guarded by mutex_
    std::vector<Command> commands_;               // guarded by mutex_
    std::uint64_t taken_ = 0;                     // guarded by mutex_
    std::uint64_t dropped_ = 0;                   // guarded by mutex_
    TrackerState state_ = TrackerState::Stopped;  // guarded by mutex_
    std::uint32_t reconnects_ = 0;                // guarded by mutex_
    bool stopping_ = false;                       // guarded by mutex_

    // The reading thread's own.
    bool streaming_ = false;
    bool haveLast_ = false;
    std::uint64_t lastTicks_ = 0;
    double lastArrival_ = 0;
    std::vector<BridgeSample> batch_;
    std::thread thread_;
};

}  // namespace bridge
