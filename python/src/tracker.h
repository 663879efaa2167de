// A tracker handle as the Python module holds it: every call runs without
// the GIL, and the samples a reader has taken from the library but not yet
// handed to Python wait here, so none is lost between calls. Failures leave
// as TrackerFailure with the library's reason.
//
// Two locks, never waited for with the GIL held: commands run one at a time
// under mutex_; readers take turns under readMutex_ and wait for data with
// it alone, so a stop() or close() from another thread is not kept waiting
// by a reader and wakes it. A reader that holds both took readMutex_ first.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "errors.h"
#include "quorvane.h"

namespace QuorvanePython {

// alpha, threshold, c of the jitter reduction.
using JitterParams = std::tuple<double, double, double>;

class Tracker {
  public:
    // Raises std::invalid_argument for a ring length outside 2..65535.
    Tracker(std::optional<std::string> port, long ringLength);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // The port asked for; once open() found a tracker itself, the one it opened.
    std::optional<std::string> port();

    // Connects, reading the device's configuration. Without a port: the first
    // tracker discovery lists that opens. Raises TrackerFailure with the
    // library's reason.
    void open();
    // Stops a started tracker and releases the port.
    void close();
    void start();

    // The library cannot read c back, so the tracker keeps what was set.
    JitterParams jitterParams();
    void setJitterParams(const JitterParams& p);

    // Runs f(handle) with the GIL released, while no other command of this
    // tracker runs. The library's failures leave as TrackerFailure,
    // std::invalid_argument as it is.
    template <typename F>
    auto call(F&& f) {
        pybind11::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        return locked(f);
    }
    // The same, for a caller that does not hold the GIL (a recorder).
    template <typename F>
    auto callWithoutGil(F&& f) {
        std::lock_guard lock(mutex_);
        return locked(f);
    }
    // port() for a caller that does not hold the GIL.
    std::optional<std::string> portWithoutGil() {
        std::lock_guard lock(mutex_);
        return port_;
    }

    // Whether a read that finds nothing to hand out raises (a tracker not
    // open, or never started) or returns nothing.
    enum class WhenIdle { Raise, End };

    // The next samples not yet handed out, at most n. Fewer when timeout
    // seconds pass (none: no limit) or when the stream has ended (stopped,
    // closed or unplugged) and the samples it delivered are all taken.
    // Waits without the GIL; a signal handler that raises (Ctrl-C) ends the
    // wait, and the samples gathered so far stay for the next call. Readers
    // in several threads take turns: each sample goes to one of them.
    // Across a reconnect (on by default) the stream goes on: the samples
    // of the tracker that came back follow, with timestamps that keep
    // increasing.
    std::vector<FenlarkSampleEx> read(std::size_t n, std::optional<double> timeout,
                                      WhenIdle idle = WhenIdle::Raise);

    // Recording. While the tap is on, every sample taken from the library
    // also goes to the tap, whichever thread took it (a reader or the
    // recorder), and the samples kept for read() are at most the ring's
    // length, the oldest going first, as the library's ring keeps them for
    // a reader too slow to follow. Turning it on forgets what the tap held.
    // Blocks for the read turn (a reader holds it for a slice at most);
    // call without the GIL.
    void setTap(bool on);
    // Waits up to waitMs for new samples, takes every one the library has,
    // and appends those the tap holds to out. Returns true once the stream
    // has ended (stopped, closed, opened again, or unplugged with reconnect
    // off) and everything it delivered went to out. Call without the GIL,
    // from one thread at a time.
    bool tapped(std::vector<FenlarkSampleEx>& out, unsigned waitMs);
    // Starts an open tracker whose stream is stopped, running before(handle)
    // first (the calibration is read there: a started tracker takes no
    // device command); false, without calling it, when the stream runs
    // already. Under the command lock; call without the GIL.
    template <typename F>
    bool startIfStopped(F&& before) {
        auto f = [&](VirtualFenlark* h) {
            if (fenlarkGetStreamState(h) != FENLARK_STREAM_STOPPED) return false;
            SensorConfig config;
            fenlarkGetConfig(h, &config);  // raises on a closed handle
            before(h);
            fenlarkStart(h);
            started_ = true;
            return true;
        };
        std::lock_guard lock(mutex_);
        return locked(f);
    }

  private:
    // Runs f(handle), turning the library's failures into TrackerFailure.
    // Needs mutex_.
    template <typename F>
    auto locked(F& f) {
        try {
            return f(handle_);
        } catch (const TrackerFailure&) {
            throw;
        } catch (const std::invalid_argument&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw failureOf(handle_, e);
        }
    }
    // fenlarkOpen on one port (null: the library's own discovery); closes
    // again on failure. Needs mutex_.
    bool openAt(const char* path);
    // Raises when nothing can come: not open, or not started since open().
    // Needs mutex_.
    void checkStreaming();
    // Moves pending samples to out, then waits for and takes new ones, for at
    // most waitMs. Returns true when the stream has ended. Needs readMutex_,
    // takes mutex_ only around the calls that need it, not for the wait.
    bool collect(std::size_t n, std::vector<FenlarkSampleEx>& out, unsigned waitMs, bool check);
    // Forgets what a reader kept of a connection that open() replaced.
    // Needs readMutex_ and mutex_.
    void forgetOldStream();
    // Takes every sample the library has not handed out yet. Needs
    // readMutex_ and mutex_ (a close() must not free the connection under
    // fenlarkGetData).
    void drain();

    const std::optional<std::string> requested_;
    VirtualFenlark* handle_;

    std::mutex mutex_;  // one command at a time
    std::optional<std::string> port_;
    bool started_ = false;  // start() since the last open()
    double jitterC_ = 0.7;  // the library's default
    unsigned opened_ = 0;   // open() calls: a reader notices a new connection

    // One reader at a time (the library allows one): fenlarkWaitForData,
    // fenlarkGetData and what follows.
    std::timed_mutex readMutex_;
    std::deque<FenlarkSampleEx> pending_;
    const std::size_t ringLength_;
    bool tapping_ = false;
    unsigned tapOpened_ = 0;  // opened_ when the tap went on
    std::vector<FenlarkSampleEx> tap_;
    unsigned readerOpened_ = 0;  // opened_ as the reader last saw it
    bool hasLast_ = false;
    uint32_t lastTimestamp_ = 0;
};

}  // namespace QuorvanePython
