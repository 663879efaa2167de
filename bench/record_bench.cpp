// The recorder at the line's limit: 4 trackers, each a tracker_sim process
// of its own (so that only the recorder's work is counted in this process),
// recorded by tracker_record's session (a reader thread per tracker, one
// writer) for QUORVANE_RECORD_SECONDS (default 10 s) after 1 s of start, to
// MCAP and to CSV, with the ten sensor channels as floats at 227 Hz (46-byte
// packets) and as RAW counts at 400 Hz (26-byte packets), the most the
// line's 10472.7 bytes/s carry.
// Reports per case:
//   samples_lost       samples missing from the recording, from the steps
//                      of each tracker's device clock (0 is the goal)
//   cpu_pct_per_tracker  the process's CPU time (getrusage: the library's
//                      acquisition threads, the readers, the writer) in
//                      percent of one core, per tracker
//   MB_per_min_per_tracker  the file size a minute of one tracker makes
//   samples_per_s_per_tracker  what arrived
// The recordings go to a temporary folder under TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "record_session.h"
#include "recording.h"
#include "sim_process.h"
#include "tracker_source.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTrackers = 4;

int measuredSeconds() {
    const char* text = std::getenv("QUORVANE_RECORD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 10;
}

using bench::processCpuSeconds;
using bench::SimProcess;

// range(0): 0 MCAP, 1 CSV; range(1): 0 floats at 227 Hz, 1 RAW at 400 Hz.
void BM_RecordFourTrackersAtTheLineLimit(benchmark::State& state) {
    const bool csv = state.range(0) == 1;
    const bool raw = state.range(1) == 1;
    const int rate = raw ? 400 : 227;
    state.SetLabel(std::string(csv ? "CSV" : "MCAP") + (raw ? ", RAW 400 Hz" : ", floats 227 Hz"));

    std::vector<std::unique_ptr<SimProcess>> sims;
    Recorder::Options options;
    for (int i = 0; i < kTrackers; ++i) {
        sims.push_back(std::make_unique<SimProcess>("REC" + std::to_string(i)));
        if (sims.back()->path().empty()) {
            state.SkipWithError("tracker_sim did not start (build it beside this program)");
            return;
        }
        options.ports.push_back(sims.back()->path());
    }
    options.config.channels = 0x3FF;
    options.config.rate = static_cast<std::uint16_t>(rate);
    options.config.raw = raw;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") /
                            ("quorvane_record_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string output = (folder / (csv ? "bench.csv" : "bench.mcap")).string();

    std::unique_ptr<Recorder::Session> session;
    try {
        session = std::make_unique<Recorder::Session>(
            Recorder::openTrackers(options),
            formats::createRecording(output, formats::Format::Auto, kTrackers));
        session->start();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        fs::remove_all(folder);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the streams' start

    for (auto _ : state) {
        std::uint64_t samples0 = 0;
        for (const Recorder::TrackerStatus& t : session->status()) samples0 += t.counts.samples;
        const double cpu0 = processCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(measuredSeconds()));
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        std::uint64_t samples = 0;
        for (const Recorder::TrackerStatus& t : session->status()) samples += t.counts.samples;
        state.counters["cpu_pct_per_tracker"] = 100.0 * cpu / wall / kTrackers;
        state.counters["samples_per_s_per_tracker"] =
            static_cast<double>(samples - samples0) / wall / kTrackers;
    }
    session->finish();
    std::uint64_t samples = 0, missing = 0, bytes = 0;
    std::vector<std::string> files;
    for (const Recorder::TrackerStatus& t : session->status()) {
        samples += t.counts.samples;
        missing += t.counts.missing;
        if (files.empty() || files.back() != t.file) files.push_back(t.file);
    }
    for (const std::string& f : files) {
        std::error_code ignored;
        bytes += fs::file_size(f, ignored);
    }
    state.counters["samples_lost"] = static_cast<double>(missing);
    if (samples > 0)
        state.counters["MB_per_min_per_tracker"] =
            static_cast<double>(bytes) / static_cast<double>(samples) * rate * 60 / 1e6;
    if (!session->writeError().empty()) state.SkipWithError(session->writeError().c_str());
    session.reset();
    fs::remove_all(folder);
}
BENCHMARK(BM_RecordFourTrackersAtTheLineLimit)
    ->ArgNames({"csv", "raw"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
