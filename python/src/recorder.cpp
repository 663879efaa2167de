// quorvane.Recorder and Tracker.record: trackers' streams written to an MCAP
// or CSV recording, the same files tracker_record writes, by a thread per
// tracker while Python goes on. The threads never take the GIL; the Recorder
// keeps its trackers' Python objects, so they live as long as it records.
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "recording.h"
#include "recording_sink.h"
#include "signature_types.h"
#include "tracker.h"

namespace QuorvanePython {
namespace py = pybind11;
namespace {

using namespace pybind11::literals;
using Clock = std::chrono::steady_clock;

// Longest wait of a recorder thread for samples: bounds how late it notices
// a stop() and how late an idle recording is flushed.
constexpr unsigned kWaitMs = 100;
// Longest wait without the GIL in wait(): a Ctrl-C is noticed within it.
constexpr auto kSlice = std::chrono::milliseconds(100);

// The channels whose samples the library's host filter turns into an
// orientation when the tracker sends none of its own.
constexpr int32_t kMotionChannels = 0x1FF;

struct TrackersTag {
    static constexpr auto name =
        pybind11::detail::const_name("Union[quorvane.Tracker, Sequence[quorvane.Tracker]]");
};
using TrackersArg = Named<TrackersTag>;

formats::Format formatNamed(const std::optional<std::string>& name) {
    if (!name) return formats::Format::Auto;
    if (*name == "mcap") return formats::Format::Mcap;
    if (*name == "csv") return formats::Format::Csv;
    throw py::value_error("format must be 'mcap', 'csv' or None (by the file's extension), not '" +
                          *name + "'");
}

// What the file tells of a tracker besides its samples, read without device
// commands (the calibration is read by startIfStopped). Raises TrackerError
// for a tracker that is not open. Call without the GIL.
formats::TrackerMeta describe(Tracker& t) {
    formats::TrackerMeta meta;
    meta.port = t.portWithoutGil().value_or("");
    t.callWithoutGil([&](VirtualFenlark* h) {
        fenlarkGetConfig(h, &meta.config);  // first: it raises on a closed handle
        meta.hasConfig = true;
        char id[8] = {};
        fenlarkGetID(h, id);
        meta.id.assign(id, strnlen(id, sizeof id));
        meta.filterProfile = fenlarkGetFilterProfile(h);
    });
    const int32_t channels = meta.config.channels;
    meta.hostOrientation = !meta.config.raw && !(channels & FENLARK_CHANNEL_QUATERNION) &&
                           (channels & kMotionChannels) == kMotionChannels;
    return meta;
}

// The trackers argument: one Tracker or a sequence of distinct ones.
std::vector<py::object> trackerList(const TrackersArg& arg) {
    const py::handle type = py::module_::import("quorvane").attr("Tracker");
    std::vector<py::object> list;
    if (py::isinstance(arg.value, type)) {
        list.push_back(arg.value);
    } else if (py::isinstance<py::sequence>(arg.value) && !py::isinstance<py::str>(arg.value)) {
        for (py::handle item : arg.value) {
            if (!py::isinstance(item, type))
                throw py::value_error("trackers must be a Tracker or a sequence of Trackers");
            for (const py::object& known : list)
                if (known.is(item)) throw py::value_error("a tracker is listed twice");
            list.push_back(py::reinterpret_borrow<py::object>(item));
        }
    } else {
        throw py::value_error("trackers must be a Tracker or a sequence of Trackers");
    }
    if (list.empty()) throw py::value_error("no tracker to record");
    return list;
}

class Recorder {
  public:
    Recorder(std::vector<py::object> trackers, std::string path, formats::Format format)
        : path_(std::move(path)), format_(format) {
        for (py::object& o : trackers) entries_.push_back({o, &o.cast<Tracker&>()});
    }

    // Stops as stop() does, keeping errors to itself: nobody is there to
    // hear them. Runs with the GIL.
    ~Recorder() {
        try {
            stop();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(__func__);
        } catch (const std::exception&) {
            // Reported by error and by the stop() the owner did not call.
        }
    }

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the file, describes the trackers in it, starts those that are
    // open but stopped (reading their calibration first), and starts a thread
    // per tracker. Blocks for the device commands.
    void start() {
        py::gil_scoped_release release;
        std::lock_guard control(control_);
        if (phase_ != Phase::New)
            throw std::invalid_argument("this Recorder has recorded already: make a new one");
        std::vector<formats::TrackerMeta> metas;
        for (Entry& e : entries_) metas.push_back(describe(*e.tracker));
        auto sink = std::make_unique<formats::RecordingSink>(
            formats::createRecording(path_, format_, entries_.size()));
        {
            std::lock_guard lock(mutex_);
            sink_ = std::move(sink);
            phase_ = Phase::Recording;
        }
        try {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                Entry& e = entries_[i];
                // On before the start: the first sample goes to the file too.
                e.tracker->setTap(true);
                e.tapping = true;
                e.startedHere = e.tracker->startIfStopped([&](VirtualFenlark* h) {
                    fenlarkGetCalib(h, &metas[i].calibration);
                    metas[i].hasCalibration = true;
                });
                e.index = sink_->addTracker(metas[i]);
            }
        } catch (...) {
            finish();
            throw;
        }
        {
            std::lock_guard lock(mutex_);
            running_ = entries_.size();
        }
        for (Entry& e : entries_) threads_.emplace_back([this, &e] { record(e); });
    }

    // Ends the recording: stops the trackers it started (the rest stream
    // on), writes what came before, and completes the files. Idempotent.
    // Raises RecordingError for a write error (what was written before it
    // stays readable), TrackerError for a tracker that failed.
    void stop() {
        {
            py::gil_scoped_release release;
            std::lock_guard control(control_);
            if (phase_ == Phase::Recording) finish();
            std::lock_guard lock(mutex_);
            phase_ = Phase::Done;
        }
        if (const auto* s = sink(); s && !s->error().empty()) throw formats::WriteError(s->error());
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }

    // Waits until every stream recorded has ended (stopped, closed, or
    // unplugged with reconnect off) or the recording failed, for at most
    // timeout seconds. True when nothing records any more. Waits without the
    // GIL; Ctrl-C ends the wait.
    bool wait(std::optional<double> timeout) {
        std::optional<Clock::time_point> deadline;
        if (timeout) {
            if (!(*timeout >= 0)) throw py::value_error("timeout must be 0 or more seconds");
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::min(*timeout, 1e9)));
        }
        for (;;) {
            bool idle;
            {
                py::gil_scoped_release release;
                auto until = Clock::now() + kSlice;
                if (deadline) until = std::min(until, *deadline);
                std::unique_lock lock(mutex_);
                idle = changed_.wait_until(lock, until, [&] { return running_ == 0; });
            }
            if (idle) return true;
            if (deadline && Clock::now() >= *deadline) return false;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    formats::RecordingCounts counts() const {
        const formats::RecordingSink* s = sink();
        return s ? s->total() : formats::RecordingCounts{};
    }
    std::vector<std::string> files() const {
        const formats::RecordingSink* s = sink();
        return s ? s->files() : std::vector<std::string>{};
    }
    std::optional<std::string> error() const {
        const formats::RecordingSink* s = sink();
        std::string text = s ? s->error() : std::string();
        if (text.empty()) {
            std::lock_guard lock(mutex_);
            text = failure_;
        }
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    bool recording() const {
        std::lock_guard lock(mutex_);
        return phase_ == Phase::Recording && running_ > 0;
    }
    bool begun() const {
        std::lock_guard lock(mutex_);
        return phase_ != Phase::New;
    }

  private:
    struct Entry {
        py::object owner;  // keeps the Tracker alive while its thread uses it
        Tracker* tracker;
        std::size_t index = 0;
        bool tapping = false;
        bool startedHere = false;
    };
    enum class Phase { New, Recording, Done };

    // Set once by start(); lives as long as the Recorder.
    const formats::RecordingSink* sink() const {
        std::lock_guard lock(mutex_);
        return sink_.get();
    }

    // A tracker's thread: takes its samples as they come and writes them,
    // until its stream ends, the recording fails or stop() is asked for.
    void record(Entry& e) {
        std::vector<FenlarkSampleEx> batch;
        try {
            for (;;) {
                const bool stopping = stopping_;
                batch.clear();
                // Once stopping, one last round takes what the library still has.
                const bool ended = e.tracker->tapped(batch, stopping ? 0 : kWaitMs);
                const bool fine =
                    (batch.empty() || sink_->write(e.index, batch.data(), batch.size())) &&
                    sink_->flushIfDue();
                if (ended || stopping || !fine) break;
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            if (failure_.empty()) failure_ = e.what();
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }

    // Stops the trackers started here (the stream ends, so their threads
    // write everything up to the stop), ends the threads, turns the taps off
    // and closes the file. Runs without the GIL.
    void finish() {
        for (Entry& e : entries_) {
            if (!e.startedHere) continue;
            e.startedHere = false;
            try {
                // Not one that Python stopped or closed meanwhile.
                e.tracker->callWithoutGil([](VirtualFenlark* h) {
                    if (fenlarkGetStreamState(h) != FENLARK_STREAM_STOPPED) fenlarkStop(h);
                });
            } catch (const std::exception& x) {
                std::lock_guard lock(mutex_);
                if (failure_.empty()) failure_ = x.what();
            }
        }
        stopping_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        for (Entry& e : entries_)
            if (e.tapping) e.tracker->setTap(false);
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::Done;
        }
        changed_.notify_all();
        try {
            if (sink_) sink_->close();
        } catch (const formats::WriteError&) {
            // Kept by the sink: stop() reports it.
        }
    }

    std::vector<Entry> entries_;
    const std::string path_;
    const formats::Format format_;
    std::unique_ptr<formats::RecordingSink> sink_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    // Held by start() and stop() without the GIL: one of them at a time.
    std::mutex control_;

    mutable std::mutex mutex_;  // running_, phase_ and failure_ for the threads and readers
    std::condition_variable changed_;
    std::size_t running_ = 0;
    Phase phase_ = Phase::New;
    std::string failure_;  // the first failure of a thread
};

}  // namespace

void bindRecorder(py::module_& m) {
    py::class_<Recorder> c(
        m, "Recorder",
        "Records trackers to an MCAP or CSV file (by the extension, or format 'mcap' or 'csv'), "
        "the files tracker_record writes, in a thread per tracker while Python goes on. As a "
        "context manager it starts on entry and stops on exit. Open trackers that are not "
        "streaming are started, after their calibration was read into the file, and stopped "
        "again at the end; streaming ones are recorded as they are, without the calibration "
        "(a device command, which a streaming tracker does not take). read() and samples() "
        "go on meanwhile: they see the newest samples up to the tracker's ring length when "
        "they do not keep up.");
    c.def(py::init([](const TrackersArg& trackers, const std::string& path,
                      const std::optional<std::string>& format) {
              return std::make_unique<Recorder>(trackerList(trackers), path, formatNamed(format));
          }),
          "trackers"_a, "path"_a, "format"_a = py::none(),
          "A recorder of one open tracker or several into path (CSV with several trackers: a "
          "file per tracker, named path's stem + '_' + id + '.csv'); nothing is written before "
          "start().");
    c.def("start", &Recorder::start,
          "Creates the file and starts recording. RecordingError when the file cannot be "
          "created, TrackerError when a tracker is not open.");
    c.def("stop", &Recorder::stop,
          "Stops the trackers it started, writes what arrived until then and completes the "
          "files. RecordingError for a write error during the recording (disk full, ...): "
          "what was written before it stays readable.");
    c.def("wait", &Recorder::wait, "timeout"_a = py::none(),
          "Waits until every recorded stream has ended (stopped, closed, or unplugged with "
          "reconnect off) or the recording failed, for at most timeout seconds (None: no "
          "limit). True when nothing records any more. Ctrl-C ends the wait.");
    c.def(
        "__enter__",
        [](Recorder& r) -> Recorder& {
            if (!r.begun()) r.start();
            return r;
        },
        py::return_value_policy::reference, "Starts recording, unless it has started.");
    c.def(
        "__exit__", [](Recorder& r, const py::args&) { r.stop(); }, "Stops.");
    c.def_property_readonly(
        "samples", [](const Recorder& r) { return r.counts().samples; },
        "Samples written so far, of all trackers.");
    c.def_property_readonly(
        "gaps", [](const Recorder& r) { return r.counts().gaps; },
        "Gaps in the recorded streams, from the device clock: steps longer than one and a half "
        "sample periods, and reconnects.");
    c.def_property_readonly(
        "missing", [](const Recorder& r) { return r.counts().missing; },
        "Samples the gaps lack, estimated from the device clock.");
    c.def_property_readonly(
        "reconnects", [](const Recorder& r) { return r.counts().reconnects; },
        "Reconnects of the recorded streams since the recording started.");
    c.def_property_readonly("files", &Recorder::files, "The files written.");
    c.def_property_readonly("recording", &Recorder::recording,
                            "Whether a stream is still being recorded.");
    c.def_property_readonly("error", &Recorder::error,
                            "Why the recording ended early (a write error, naming the file); "
                            "None while fine.");

    auto tracker = py::reinterpret_borrow<py::class_<Tracker>>(m.attr("Tracker"));
    tracker.def(
        "record",
        [](Tracker& t, const std::string& path, std::optional<double> seconds,
           const std::optional<std::string>& format) {
            if (seconds && !(*seconds >= 0))
                throw py::value_error("seconds must be 0 or more, or None");
            auto r = std::make_unique<Recorder>(
                std::vector<py::object>{py::cast(t, py::return_value_policy::reference)}, path,
                formatNamed(format));
            r->start();
            if (seconds) {
                try {
                    r->wait(seconds);
                } catch (py::error_already_set&) {
                    // Ctrl-C: the file is completed before it goes up.
                    try {
                        r->stop();
                    } catch (...) {
                    }
                    throw;
                }
                r->stop();
            }
            return r;
        },
        "path"_a, "seconds"_a = py::none(), "format"_a = py::none(),
        "Records the open tracker into path (MCAP or CSV, by the extension or format). With "
        "seconds: records for that long, or until the stream ends, and returns the finished "
        "Recorder (its samples, gaps, files). Without: returns the running Recorder; stop() "
        "it, or use it in a with statement. See Recorder.");
}

}  // namespace QuorvanePython
