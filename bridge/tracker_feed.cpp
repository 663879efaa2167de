/*
 * Reads one tracker handle on a single thread: run() carries out posted commands, drains the
 * library's ring into a bounded deque and polls the stream state. Meanwhile other threads take
 * samples, read counters and post commands, all under mutex_. The reading thread's fields are
 * touched by start() before that thread exists and by stop() after it is joined, so only one
 * thread drives the handle at a time. The destructor stops the feed first, then destroys the
 * handle.
 */
#include "tracker_feed.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace bridge {

namespace {

// How long a wait for samples lasts: a posted command or a stop is taken
// up within this time.
constexpr std::uint32_t kWaitMs = 100;

std::string lastError(VirtualFenlark* handle) {
    char why[512] = "";
    fenlarkGetLastError(handle, why, sizeof why);
    return why;
}

}  // namespace

TrackerFeed::TrackerFeed(VirtualFenlark* handle, TrackerDescription description,
                         std::size_t capacity)
    : handle_(handle),
      description_(std::move(description)),
      capacity_(capacity < 1 ? 1 : capacity) {}

TrackerFeed::~TrackerFeed() {
    stop();
    fenlarkDestroy(handle_);
}

void TrackerFeed::start() {
    // An unplugged tracker is looked for until it comes back; meanwhile the
    // state says "reconnecting" and the samples go on afterwards.
    fenlarkTrySetReconnect(handle_, 1, 0);
    // Throws before any thread exists and while streaming_ is still false, so the destructor's
    // stop() neither joins a thread nor stops a stream.
    if (fenlarkTryStart(handle_) != FENLARK_OK)
        throw std::runtime_error("can't start tracker " + description_.id + " on " +
                                 description_.port + ": " + lastError(handle_));
    streaming_ = true;
    {
        std::lock_guard lock(mutex_);
        state_ = TrackerState::Online;
    }
    // The thread uses this; the destructor joins it before the members go away.
    thread_ = std::thread([this] { run(); });
}

void TrackerFeed::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before fenlarkTryStop so the handle is never used from two threads; a second call
    // finds nothing to join and streaming_ false, and does nothing.
    if (thread_.joinable()) thread_.join();
    if (streaming_) {
        streaming_ = false;
        fenlarkTryStop(handle_);
    }
}

std::size_t TrackerFeed::take(std::vector<BridgeSample>& out, std::size_t max) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    while (n < max && !queue_.empty()) {
        out.push_back(queue_.front());
        queue_.pop_front();
        ++n;
    }
    return n;
}

std::size_t TrackerFeed::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

double TrackerFeed::oldestArrival() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() ? 0 : queue_.front().ex.arrivalTime;
}

std::uint64_t TrackerFeed::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::uint64_t TrackerFeed::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TrackerFeed::addDropped(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    dropped_ += n;
}

TrackerState TrackerFeed::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint32_t TrackerFeed::reconnects() const {
    std::lock_guard lock(mutex_);
    return reconnects_;
}

void TrackerFeed::post(const Command& command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    wake_.notify_all();
}

void TrackerFeed::run() {
    for (;;) {
        std::vector<Command> commands;
        {
            std::unique_lock lock(mutex_);
            // Waits here only when no stream runs; while streaming, the pause happens in
            // fenlarkTryWaitForData outside the lock, so a stop or a post is noticed within
            // kWaitMs either way.
            if (!streaming_)
                wake_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                               [this] { return stopping_ || !commands_.empty(); });
            // Commands still pending at a stop are never carried out.
            if (stopping_) return;
            // Takes every pending command and empties the list, so execute() runs without the lock
            // and post() never waits on the device.
            commands.swap(commands_);
        }
        for (const Command& c : commands) execute(c);
        if (streaming_) {
            int ready = 0;
            if (fenlarkTryWaitForData(handle_, kWaitMs, &ready) == FENLARK_OK && ready) drain();
        }
        updateState();
    }
}

void TrackerFeed::execute(const Command& command) {
    const char* what = "";
    int rc = FENLARK_OK;
    switch (command.kind) {
        case Command::Kind::Boresight:
            what = "boresight";
            rc = fenlarkTryBoresight(handle_, command.mode);
            break;
        case Command::Kind::BoresightOff:
            what = "boresight off";
            rc = fenlarkTrySetBoresight(handle_, 0);
            break;
        case Command::Kind::Start:
            what = "start";
            // A start on a running stream, or a stop on a stopped one, returns without calling the
            // library or logging.
            if (streaming_) return;
            rc = fenlarkTryStart(handle_);
            if (rc == FENLARK_OK) streaming_ = true;
            break;
        case Command::Kind::Stop:
            what = "stop";
            if (!streaming_) return;
            // Samples of the stream so far that are still in the ring are
            // taken first: a stop loses nothing that arrived.
            drain();
            rc = fenlarkTryStop(handle_);
            streaming_ = false;
            break;
    }
    if (rc != FENLARK_OK)
        std::fprintf(stderr, "tracker_bridge: %s on tracker %s failed: %s\n", what,
                     description_.id.c_str(), lastError(handle_).c_str());
    else
        std::fprintf(stderr, "tracker_bridge: %s on tracker %s (remote command)\n", what,
                     description_.id.c_str());
}

void TrackerFeed::drain() {
    // The ring hands out its newest sample again once everything was read:
    // a sample is new when its ticks went on or it arrived later (a stream
    // started again may count its ticks afresh). The ring's initial record
    // never arrived (arrival time 0).
    batch_.clear();
    for (;;) {
        FenlarkSampleEx s;
        if (fenlarkTryGetDataEx(handle_, &s) != FENLARK_OK) break;
        if (s.arrivalTime == 0) break;
        // Stops at a record that advanced in neither ticks nor arrival: after ticks 500 at 12.3 s,
        // the same record again ends the batch, while ticks 10 at 20.0 s after a restart counts as
        // new.
        if (haveLast_ && s.ticks <= lastTicks_ && s.arrivalTime <= lastArrival_) break;
        haveLast_ = true;
        lastTicks_ = s.ticks;
        lastArrival_ = s.arrivalTime;
        BridgeSample b;
        b.ex = s;
        batch_.push_back(b);
    }
    if (batch_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (BridgeSample& b : batch_) {
            // seq keeps counting across drains and includes samples that are later dropped.
            b.seq = taken_++;
            // When the queue is full the oldest sample goes and dropped_ grows, so with capacity
            // 2000 the 2001st sample pushes out the first.
            if (queue_.size() == capacity_) {
                queue_.pop_front();
                ++dropped_;
            }
            queue_.push_back(b);
        }
        reconnects_ = batch_.back().ex.reconnects;
    }
    // Called outside the lock: the callback may call take() or the counters, which lock the same
    // non-recursive mutex.
    if (notify_) notify_();
}

void TrackerFeed::updateState() {
    TrackerState now = TrackerState::Stopped;
    // When not streaming the state is Stopped without asking the library; s starts as STOPPED, and
    // unknown values also map to Stopped.
    if (streaming_) {
        int s = FENLARK_STREAM_STOPPED;
        fenlarkTryGetStreamState(handle_, &s);
        switch (s) {
            case FENLARK_STREAM_RUNNING:
                now = TrackerState::Online;
                break;
            case FENLARK_STREAM_STALLED:
                now = TrackerState::Stalled;
                break;
            case FENLARK_STREAM_RECONNECTING:
                now = TrackerState::Reconnecting;
                break;
            case FENLARK_STREAM_PORT_GONE:
                now = TrackerState::Gone;
                break;
            default:
                now = TrackerState::Stopped;
                break;
        }
    }
    bool changed;
    {
        std::lock_guard lock(mutex_);
        changed = state_ != now;
        state_ = now;
    }
    // Logged and signalled only on a transition, after the lock is released.
    if (changed) {
        std::fprintf(stderr, "tracker_bridge: tracker %s is %s\n", description_.id.c_str(),
                     stateName(now));
        if (notify_) notify_();
    }
}

}  // namespace bridge
