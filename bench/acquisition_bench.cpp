// What the library costs per tracker while it streams: 1, 2, 4 and 8
// trackers at 100 Hz, each a tracker_sim process of its own (so that only the
// library's work is counted in this process), each read by a thread of its
// own that waits with fenlarkWaitForData and fetches every sample with
// fenlarkGetDataEx (a sample counts once, when its timestamp is new).
// Reports the process's CPU time (getrusage) in percent of one core per
// tracker and in microseconds per sample, and how often the acquisition
// threads and the readers went to sleep per sample (their voluntary context
// switches): one wake-up per packet each is the least.
//
// QUORVANE_ACQ_SECONDS sets the measured time per case (default 10 s, after
// 2 s of warm-up); QUORVANE_ACQ_CHANNELS the channels in hexadecimal (default
// 3FF; 7FF leaves out the host filter's work).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorvane.h"
#include "sensor_config.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int measuredSeconds() {
    const char* text = std::getenv("QUORVANE_ACQ_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 10;
}

// The ten sensor channels by default, which the host filter turns into an
// orientation; 7FF adds the tracker's own, and the host filter does not run.
int32_t channels() {
    const char* text = std::getenv("QUORVANE_ACQ_CHANNELS");
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 16)) : 0x3FF;
}

using bench::processCpuSeconds;
using bench::SimProcess;

// What the threads of this process named `name` (the acquisition threads
// call themselves "fenlark-acq") or, with `others`, all the rest have done:
// voluntary context switches (each a sleep, and so a wake-up) and CPU time
// (the scheduler's own count, in seconds).
struct ThreadTotals {
    long sleeps = 0;
    double cpu = 0;
};

ThreadTotals threadTotals(const char* name, bool others) {
    ThreadTotals total;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return total;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if ((threadName == name) == others) continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total.sleeps += std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        std::ifstream schedstat(task + "/schedstat");
        double runNs = 0;
        if (schedstat >> runNs) total.cpu += runNs * 1e-9;
    }
    closedir(dir);
    return total;
}

struct Reader {
    VirtualFenlark* tracker = nullptr;
    std::atomic<long> samples{0};
    std::thread thread;
};

void BM_AcquisitionCpuPerTracker(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<Reader>> readers;
    const SensorConfig config = Quorvane::testing::sensorConfig(channels(), 100);
    for (int i = 0; i < count; ++i) {
        sims.push_back(std::make_unique<SimProcess>("ACQ" + std::to_string(i)));
        auto reader = std::make_unique<Reader>();
        reader->tracker = fenlarkCreate(100);
        const bool opened = !sims.back()->path().empty() &&
                            fenlarkOpen(reader->tracker, &config, sims.back()->path().c_str()) == 0;
        readers.push_back(std::move(reader));
        if (!opened) {
            state.SkipWithError("tracker_sim did not start or open (build it beside this program)");
            for (auto& r : readers) fenlarkDestroy(r->tracker);
            return;
        }
    }
    std::atomic<bool> running{true};
    for (auto& r : readers) {
        fenlarkStart(r->tracker);
        r->thread = std::thread([&running, reader = r.get()] {
            // As quorvane.h advises: wait, then read until the timestamp
            // stops advancing (the read position rests on the newest sample,
            // which a new one hands out once more first).
            uint32_t last = 0;
            while (running.load()) {
                if (!fenlarkWaitForData(reader->tracker, 100)) continue;
                FenlarkSampleEx ex;
                fenlarkGetDataEx(reader->tracker, &ex);
                if (ex.sample.timestamp == last) continue;
                last = ex.sample.timestamp;
                reader->samples.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the filters' start

    for (auto _ : state) {
        long samples0 = 0;
        for (auto& r : readers) samples0 += r->samples.load();
        const ThreadTotals acq0 = threadTotals("fenlark-acq", false);
        const ThreadTotals readers0 = threadTotals("fenlark-acq", true);
        const double cpu0 = processCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(measuredSeconds()));
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const ThreadTotals acq1 = threadTotals("fenlark-acq", false);
        const ThreadTotals readers1 = threadTotals("fenlark-acq", true);
        // This thread's own sleep is one switch among the readers' count.
        const long readerSleeps = readers1.sleeps - readers0.sleeps - 1;
        const long acqSleeps = acq1.sleeps - acq0.sleeps;
        long samples = -samples0;
        for (auto& r : readers) samples += r->samples.load();
        const double perSample = samples > 0 ? static_cast<double>(samples) : 1.0;
        state.counters["cpu_pct_per_tracker"] = 100.0 * cpu / wall / count;
        state.counters["cpu_us_per_sample"] = 1e6 * cpu / perSample;
        state.counters["samples_per_s_per_tracker"] = static_cast<double>(samples) / wall / count;
        // Where the time went: the acquisition threads and the rest (the
        // readers), per sample.
        state.counters["acq_us_per_sample"] = 1e6 * (acq1.cpu - acq0.cpu) / perSample;
        state.counters["reader_us_per_sample"] = 1e6 * (readers1.cpu - readers0.cpu) / perSample;
        state.counters["acq_wakeups_per_sample"] = static_cast<double>(acqSleeps) / perSample;
        state.counters["reader_wakeups_per_sample"] = static_cast<double>(readerSleeps) / perSample;
    }

    running = false;
    for (auto& r : readers) r->thread.join();
    for (auto& r : readers) {
        fenlarkStop(r->tracker);
        fenlarkDestroy(r->tracker);
    }
}
BENCHMARK(BM_AcquisitionCpuPerTracker)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
