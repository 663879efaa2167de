// Host time of samples against the simulator's truth (the host instant at
// which it took each sample): the error of the library's mapped time
// (FenlarkSampleEx.hostTime) beside the error of the arrival time that
// callers stamping samples on arrival have, with USB-like arrival jitter;
// a drifting device clock followed for minutes; the mapping anchored again
// after a reconnect; and two trackers of different drifts on one time base.
//
// The drift run lasts QUORVANE_DRIFT_MINUTES minutes (default 1; 10 for the
// figure quoted in the README).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorvane.h"
#include "tracker_sim.h"
#include "tty_discovery.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kJitterMs = 1.0;  // one USB full-speed frame, with its tail

sim::Options device(const char* id, double ppm, double jitterMs, unsigned long seed = 1) {
    sim::Options o;
    o.identity = {id, 1, 4};
    o.clockPpm = ppm;
    o.arrivalJitterMs = jitterMs;
    o.environment.noiseSeed = seed;
    return o;
}

double seconds(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// One sample with the simulator's truth; times in seconds of the steady clock.
struct Timed {
    double truth;    // when the device took it
    double arrival;  // FenlarkSampleEx.arrivalTime
    double mapped;   // FenlarkSampleEx.hostTime
    uint32_t reconnects;
};

// A started tracker on a simulator.
struct Streaming {
    std::unique_ptr<sim::TrackerSim> sim;
    VirtualFenlark* tracker = nullptr;
    bool ok = false;

    explicit Streaming(const sim::Options& options, bool reconnect = false)
        : sim(std::make_unique<sim::TrackerSim>(options)) {
        tracker = fenlarkCreate(1000);
        if (fenlarkOpen(tracker, nullptr, sim->devicePath().c_str()) != 0) return;
        if (reconnect) fenlarkSetReconnect(tracker, 1, 0);
        fenlarkStart(tracker);
        ok = fenlarkWaitForData(tracker, 5000) == 1;
    }
    ~Streaming() {
        if (ok) fenlarkStop(tracker);
        fenlarkDestroy(tracker);
    }

    // Every new sample with its truth, as it arrives, until `until` says
    // enough or nothing came for 5 s. Samples whose truth is unknown (the
    // simulator of before a replug) are left out.
    template <typename Until>
    void collect(std::vector<Timed>& out, Until until) {
        uint32_t last = 0;
        bool any = false;
        while (!until()) {
            if (!fenlarkWaitForData(tracker, 5000)) return;
            for (;;) {
                FenlarkSampleEx ex;
                fenlarkGetDataEx(tracker, &ex);
                if (any && ex.sample.timestamp == last) break;
                any = true;
                last = ex.sample.timestamp;
                const auto taken = sim->sampledAt(ex.rawTicks);
                if (!taken) continue;
                out.push_back({seconds(*taken), ex.arrivalTime, ex.hostTime, ex.reconnects});
            }
        }
    }
    void collectFor(std::vector<Timed>& out, double forSeconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
        collect(out, [&] { return Clock::now() >= end; });
    }
};

// The q-quantile of |values| (q in 0..1).
double quantileAbs(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    for (double& v : values) v = std::fabs(v);
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Errors of the samples taken at least `from` seconds after the first one.
std::vector<double> errors(const std::vector<Timed>& samples, double from, double Timed::*time,
                           double to = INFINITY) {
    std::vector<double> e;
    if (samples.empty()) return e;
    const double start = samples.front().truth;
    for (const Timed& s : samples)
        if (s.truth - start >= from && s.truth - start < to) e.push_back(s.*time - s.truth);
    return e;
}

void setMicroseconds(benchmark::State& state, const char* name, double secondsValue) {
    state.counters[name] = secondsValue * 1e6;
}

// 30 s at 100 Hz; errors after the two-second warm-up, and within it.
void BM_MappedVsArrivalError(benchmark::State& state) {
    const double jitterMs = static_cast<double>(state.range(0));
    for (auto _ : state) {
        Streaming s(device("HOST1", 30, jitterMs));
        if (!s.ok) {
            state.SkipWithError("no stream");
            return;
        }
        std::vector<Timed> samples;
        s.collectFor(samples, 30);
        const auto mapped = errors(samples, 2, &Timed::mapped);
        const auto arrival = errors(samples, 2, &Timed::arrival);
        std::vector<double> arrivalJitter = arrival;
        const double arrivalMedian = median(arrival);
        for (double& e : arrivalJitter) e -= arrivalMedian;
        setMicroseconds(state, "mapped_p50_us", quantileAbs(mapped, 0.5));
        setMicroseconds(state, "mapped_p99_us", quantileAbs(mapped, 0.99));
        setMicroseconds(state, "mapped_max_us", quantileAbs(mapped, 1));
        setMicroseconds(state, "mapped_bias_us", median(mapped));
        setMicroseconds(state, "arrival_p50_us", quantileAbs(arrival, 0.5));
        setMicroseconds(state, "arrival_p99_us", quantileAbs(arrival, 0.99));
        setMicroseconds(state, "arrival_spread_p99_us", quantileAbs(arrivalJitter, 0.99));
        setMicroseconds(state, "warmup_p99_us",
                        quantileAbs(errors(samples, 0, &Timed::mapped, 2), 0.99));
        state.counters["samples"] = static_cast<double>(mapped.size());
    }
}
BENCHMARK(BM_MappedVsArrivalError)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("jitter_ms")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

double driftMinutes() {
    const char* text = getenv("QUORVANE_DRIFT_MINUTES");
    const double minutes = text ? std::atof(text) : 1.0;
    return minutes > 0 ? minutes : 1.0;
}

// A device clock 100 ppm fast, followed for QUORVANE_DRIFT_MINUTES: the
// error over the last minute (unmodelled, the drift alone would add 6 ms a
// minute).
void BM_DriftFollowed(benchmark::State& state) {
    const double minutes = driftMinutes();
    for (auto _ : state) {
        Streaming s(device("HOST2", 100, kJitterMs));
        if (!s.ok) {
            state.SkipWithError("no stream");
            return;
        }
        std::vector<Timed> samples;
        s.collectFor(samples, minutes * 60);
        const double lastMinute = minutes * 60 - 60;
        const auto mapped = errors(samples, std::max(2.0, lastMinute), &Timed::mapped);
        const auto arrival = errors(samples, std::max(2.0, lastMinute), &Timed::arrival);
        state.counters["minutes"] = minutes;
        setMicroseconds(state, "last_minute_p99_us", quantileAbs(mapped, 0.99));
        setMicroseconds(state, "last_minute_max_us", quantileAbs(mapped, 1));
        setMicroseconds(state, "last_10s_p99_us",
                        quantileAbs(errors(samples, minutes * 60 - 10, &Timed::mapped), 0.99));
        setMicroseconds(state, "arrival_p99_us", quantileAbs(arrival, 0.99));
    }
}
BENCHMARK(BM_DriftFollowed)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Streams 10 s, unplugs, replugs the tracker with its clock restarted: from
// the first sample after the reconnect to the last one whose mapped time is
// off by more than 0.3 ms (0 when none is).
void BM_ReanchorAfterReconnect(benchmark::State& state) {
    for (auto _ : state) {
        const auto options = device("HOST3", 100, kJitterMs);
        Streaming s(options, true);
        if (!s.ok) {
            state.SkipWithError("no stream");
            return;
        }
        setenv(Quorvane::kExtraPortsVariable, s.sim->devicePath().c_str(), 1);
        std::vector<Timed> before, after;
        s.collectFor(before, 10);
        s.sim->unplug();
        while (fenlarkGetStreamState(s.tracker) != FENLARK_STREAM_RECONNECTING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.sim = std::make_unique<sim::TrackerSim>(options);
        setenv(Quorvane::kExtraPortsVariable, s.sim->devicePath().c_str(), 1);
        s.collectFor(after, 8);
        unsetenv(Quorvane::kExtraPortsVariable);
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const Timed& t) { return t.reconnects != 1; }),
                    after.end());
        if (after.empty()) {
            state.SkipWithError("did not come back");
            return;
        }
        double lastOff = after.front().truth;
        for (const Timed& t : after)
            if (std::fabs(t.mapped - t.truth) > 0.3e-3) lastOff = t.truth;
        state.counters["reanchor_ms"] = (lastOff - after.front().truth) * 1e3;
        setMicroseconds(state, "first_2s_p99_us",
                        quantileAbs(errors(after, 0, &Timed::mapped, 2), 0.99));
        setMicroseconds(state, "after_2s_p99_us",
                        quantileAbs(errors(after, 2, &Timed::mapped), 0.99));
        setMicroseconds(state, "before_p99_us",
                        quantileAbs(errors(before, 2, &Timed::mapped), 0.99));
    }
}
BENCHMARK(BM_ReanchorAfterReconnect)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Two trackers, +80 and -60 ppm, streaming 30 s at once: for each sample of
// the first, the second's sample taken nearest in host time; their mapped
// times differ by what their true times differ, give or take the figure.
void BM_TwoTrackersOneTimeBase(benchmark::State& state) {
    for (auto _ : state) {
        Streaming a(device("HOST4", 80, kJitterMs, 1)), b(device("HOST5", -60, kJitterMs, 2));
        if (!a.ok || !b.ok) {
            state.SkipWithError("no stream");
            return;
        }
        std::vector<Timed> fromA, fromB;
        std::thread other([&] { b.collectFor(fromB, 30); });
        a.collectFor(fromA, 30);
        other.join();
        std::vector<double> disagreement, arrivalDisagreement;
        const double start = std::max(fromA.front().truth, fromB.front().truth) + 2;
        std::size_t j = 0;
        for (const Timed& t : fromA) {
            if (t.truth < start) continue;
            while (j + 1 < fromB.size() &&
                   std::fabs(fromB[j + 1].truth - t.truth) <= std::fabs(fromB[j].truth - t.truth))
                ++j;
            if (j >= fromB.size()) break;
            const Timed& u = fromB[j];
            disagreement.push_back((t.mapped - u.mapped) - (t.truth - u.truth));
            arrivalDisagreement.push_back((t.arrival - u.arrival) - (t.truth - u.truth));
        }
        setMicroseconds(state, "mapped_p99_us", quantileAbs(disagreement, 0.99));
        setMicroseconds(state, "mapped_max_us", quantileAbs(disagreement, 1));
        setMicroseconds(state, "arrival_p99_us", quantileAbs(arrivalDisagreement, 0.99));
        state.counters["pairs"] = static_cast<double>(disagreement.size());
    }
}
BENCHMARK(BM_TwoTrackersOneTimeBase)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
