// One recording: every source read by a thread of its own into one
// formats::RecordingSink (one writer behind one mutex, which counts samples,
// gaps and reconnects), and a flusher thread that hands the written data to
// the kernel at least once a second while no sample comes (a tracker away,
// a quiet stream): the writer flushes by itself only when written to.
// Sources may join while the recording runs (trackers heard over the
// network): each is described in the recording when it joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording.h"
#include "recording_sink.h"
#include "sample_source.h"

namespace Recorder {

// What the progress line and the summary say about one tracker.
struct TrackerStatus {
    std::string id;
    std::string file;  // the file its samples go to
    formats::RecordingCounts counts;
    double arrivedRate = 0;  // samples a second over its device clock, gaps included
    SourceState state = SourceState::Running;
};

class Session {
  public:
    struct Timing {
        std::chrono::milliseconds readTimeout{100};  // a stop is noticed this fast
        std::chrono::milliseconds flushCheck{100};   // how often the flusher looks
    };

    // Describes every source's tracker in the recording at once. Throws
    // formats::WriteError.
    Session(std::vector<std::unique_ptr<SampleSource>> sources,
            std::unique_ptr<formats::RecordingWriter> writer, Timing timing);
    Session(std::vector<std::unique_ptr<SampleSource>> sources,
            std::unique_ptr<formats::RecordingWriter> writer)
        : Session(std::move(sources), std::move(writer), Timing{}) {}
    // finish()es.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts every source and the threads. Throws std::runtime_error when a
    // source can't start (finish() stops those started before).
    void start();
    // Adds a source: describes its tracker in the recording and, once the
    // session has started, starts the source and its reading thread.
    // Throws std::runtime_error when the source can't start (it is not
    // added) and formats::WriteError when the recording can't describe it
    // (the error is kept, as a write's is: done() follows). From the thread
    // that calls start() and finish(); not after finish().
    void add(std::unique_ptr<SampleSource> source);
    // True once every source added so far has ended or a write failed. Any
    // thread.
    bool done() const { return done_.load(); }

    // Ends the reading threads (within readTimeout), completes the files and
    // stops the sources. Idempotent; never throws: a failure to complete the
    // files is a write error. Not from a reading thread.
    void finish();

    // A snapshot. Any thread.
    std::vector<TrackerStatus> status() const;
    // The first write error (naming the file); empty when none.
    std::string writeError() const { return sink_.error(); }

  private:
    struct Tracker {
        std::unique_ptr<SampleSource> source;
        std::size_t index = 0;  // the sink's
        // Guarded by Session::statusMutex_:
        bool ended = false;
        std::uint64_t firstTicks = 0, lastTicks = 0, samples = 0;
    };

    void readLoop(Tracker& tracker);
    void flushLoop();
    // done_ = true, waking the flusher's wait. Takes doneMutex_.
    void markDone();

    const Timing timing_;
    formats::RecordingSink sink_;

    mutable std::mutex statusMutex_;
    // Grows under statusMutex_ (add()); a Tracker stays where it is.
    std::vector<std::unique_ptr<Tracker>> trackers_;

    std::mutex doneMutex_;
    std::condition_variable stopCond_;  // stopping_ changed
    std::atomic<bool> done_{false};
    std::atomic<bool> stopping_{false};

    std::vector<std::thread> threads_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace Recorder
