/*
 * Runs one recording: each tracker has a reading thread that moves batches of up to kBatch samples
 * from its source into the shared sink, while one flusher thread asks the sink to flush on a fixed
 * cadence until a stop. The trackers live in trackers_ under statusMutex_, which also guards their
 * counters, so status() can take a snapshot from any thread. done_ is raised when a write or flush
 * fails, or when the last reading thread finds every tracker ended. stopping_ is raised only by
 * finish(), which then joins all threads, closes the sink and stops the sources, in that order.
 */
#include "record_session.h"

#include <utility>

namespace Recorder {
namespace {

// The most samples of one tracker written under one lock; more wait for the
// next round.
constexpr std::size_t kBatch = 1024;

}  // namespace

Session::Session(std::vector<std::unique_ptr<SampleSource>> sources,
                 std::unique_ptr<formats::RecordingWriter> writer, Timing timing)
    : timing_(timing), sink_(std::move(writer)) {
    // started_ is still false here, so each source is only described in the sink; a WriteError
    // from any of them leaves the constructor.
    for (std::unique_ptr<SampleSource>& s : sources) add(std::move(s));
}

Session::~Session() {
    // finish() returns at once when it has already run, so an explicit finish() followed by
    // destruction joins the threads only once.
    finish();
}

void Session::start() {
    started_ = true;
    // Sources start before any thread is made; if one throws, threads_ is still empty and finish()
    // later calls stop() on every source, which the interface makes idempotent.
    for (const auto& t : trackers_) t->source->start();
    threads_.emplace_back([this] { flushLoop(); });
    // Each reading thread holds a reference to its Tracker; it stays valid while trackers_ grows
    // because the vector owns each Tracker through a unique_ptr.
    for (const auto& t : trackers_)
        threads_.emplace_back([this, &tracker = *t] { readLoop(tracker); });
}

void Session::add(std::unique_ptr<SampleSource> source) {
    // Once the session runs, the source starts first, so a start failure throws before anything
    // reaches the sink or trackers_.
    if (started_) source->start();
    auto t = std::make_unique<Tracker>();
    // If the sink can't describe the tracker, a source started above is stopped again before the
    // error goes on.
    try {
        t->index = sink_.addTracker(source->meta());
    } catch (...) {
        if (started_) source->stop();
        throw;
    }
    t->source = std::move(source);
    // The reference is taken before t is moved into trackers_, because the move empties t.
    Tracker& tracker = *t;
    {
        std::lock_guard lock(statusMutex_);
        trackers_.push_back(std::move(t));
    }
    // Trackers added before start() get their thread from start(); only those added later get one
    // here.
    if (started_) threads_.emplace_back([this, &tracker] { readLoop(tracker); });
}

// Reads until the source reports its end, a write fails or finish() sets stopping_; readTimeout
// bounds each read, so a stop is seen within about that long.
void Session::readLoop(Tracker& tracker) {
    std::vector<FenlarkSampleEx> batch;
    batch.reserve(kBatch);
    bool alive = true;
    while (alive && !stopping_.load()) {
        batch.clear();
        alive = tracker.source->read(batch, timing_.readTimeout, kBatch);
        // An empty batch, such as after a timeout, loops again and re-checks alive and stopping_.
        if (batch.empty()) continue;
        if (!sink_.write(tracker.index, batch.data(), batch.size())) {
            markDone();  // a write error ends the recording
            break;
        }
        // The counters change only after a successful write; firstTicks is set from the first
        // nonempty batch, since samples is 0 until then.
        std::lock_guard lock(statusMutex_);
        if (tracker.samples == 0) tracker.firstTicks = batch.front().ticks;
        tracker.lastTicks = batch.back().ticks;
        tracker.samples += batch.size();
    }
    // Each ending thread marks its own tracker and checks all of them; only a thread that finds
    // every tracker ended calls markDone().
    bool all = true;
    {
        std::lock_guard lock(statusMutex_);
        tracker.ended = true;
        for (const auto& t : trackers_) all = all && t->ended;
    }
    if (all) markDone();
}

// doneMutex_ is held except while waiting, so finish() setting stopping_ and notifying under the
// same mutex can't fall between the predicate check and the wait.
void Session::flushLoop() {
    std::unique_lock lock(doneMutex_);
    while (!stopping_.load()) {
        stopCond_.wait_for(lock, timing_.flushCheck, [this] { return stopping_.load(); });
        if (!sink_.flushIfDue()) {
            done_ = true;  // a write error ends the recording
            break;
        }
    }
}

void Session::markDone() {
    std::lock_guard lock(doneMutex_);
    done_ = true;
}

void Session::finish() {
    if (finished_) return;
    finished_ = true;
    {
        std::lock_guard lock(doneMutex_);
        // Setting stopping_ under doneMutex_ before notifying wakes the flusher at once; reading
        // threads notice it after their current read.
        stopping_ = true;
        stopCond_.notify_all();
    }
    // Threads are joined before the sink closes, so no write or flush reaches the sink after
    // close().
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    try {
        sink_.close();
    } catch (const formats::WriteError&) {
        // Kept by the sink: writeError() tells it.
    }
    // Sources stop only after their reading threads have left read(), as SampleSource::stop()
    // requires.
    for (const auto& t : trackers_) t->source->stop();
}

// Copies the tracker pointers under the lock, reads the sink without it, then takes statusMutex_
// again for each tracker's counters.
std::vector<TrackerStatus> Session::status() const {
    std::vector<const Tracker*> trackers;
    {
        std::lock_guard lock(statusMutex_);
        for (const auto& t : trackers_) trackers.push_back(t.get());
    }
    // After the trackers: each of them has its file among these.
    const std::vector<std::string> files = sink_.files();
    std::vector<TrackerStatus> out;
    for (const Tracker* tracker : trackers) {
        const Tracker& t = *tracker;
        TrackerStatus s;
        s.id = t.source->meta().id;
        // CSV: a file per tracker, in the order they were added.
        if (!files.empty()) s.file = files.size() > t.index ? files[t.index] : files.front();
        s.counts = sink_.counts(t.index);
        std::lock_guard lock(statusMutex_);
        // The rate counts intervals over the tick span, at 10000 ticks a second: 101 samples from
        // tick 0 to tick 10000 give 100 * 10000 / 10000 = 100 samples/s. A single sample, or ticks
        // that never advance, leave it 0.
        if (t.samples > 1 && t.lastTicks > t.firstTicks)
            s.arrivedRate = static_cast<double>(t.samples - 1) * 10000.0 /
                            static_cast<double>(t.lastTicks - t.firstTicks);
        // A tracker whose reading thread has ended shows Ended, whatever its source reports.
        s.state = t.ended ? SourceState::Ended : t.source->state();
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace Recorder
