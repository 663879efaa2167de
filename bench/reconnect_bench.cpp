// Reconnect against simulated trackers: how soon samples flow again after a
// replug, what a search costs while the tracker is away, and how soon a
// stop ends it. With --stress N (N cycles, default 1000) it instead unplugs
// and replugs N times and checks that no descriptor or thread is left over.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "quorvane.h"
#include "tracker_sim.h"
#include "tty_discovery.h"

namespace {

using Clock = std::chrono::steady_clock;

sim::Options identity(const char* id) {
    sim::Options o;
    o.identity = {id, 1, 4};
    return o;
}

// The library lists one port, a link that follows the simulator of the
// moment: the environment is set once, before any search reads it.
class PortLink {
  public:
    PortLink() {
        char pattern[] = "/tmp/quorvane-bench-XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv(Quorvane::kExtraPortsVariable, path().c_str(), 1);
    }
    ~PortLink() {
        unsetenv(Quorvane::kExtraPortsVariable);
        std::filesystem::remove_all(folder_);
    }
    std::string path() const { return folder_ + "/port"; }
    void point(const std::string& target) {
        const std::string fresh = path() + ".new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, path());
    }

  private:
    std::string folder_;
};

std::size_t entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A started tracker with reconnect on, its simulator unplugged and the
// handle searching. Null on failure.
struct Searching {
    PortLink link;
    std::unique_ptr<sim::TrackerSim> device;
    VirtualFenlark* tracker = nullptr;

    explicit Searching(const char* id) : device(std::make_unique<sim::TrackerSim>(identity(id))) {
        link.point(device->devicePath());
        tracker = fenlarkCreate(100);
        if (fenlarkOpen(tracker, nullptr, device->devicePath().c_str()) != 0) return;
        fenlarkSetReconnect(tracker, 1, 0);
        fenlarkStart(tracker);
        if (!fenlarkWaitForData(tracker, 5000)) return;
        device->unplug();
        if (!waitFor([&] { return fenlarkGetStreamState(tracker) == FENLARK_STREAM_RECONNECTING; }))
            return;
        ok = true;
    }
    ~Searching() { fenlarkDestroy(tracker); }
    bool ok = false;
};

// From the replug (the new terminal exists) to the first sample of the
// tracker that came back.
void BM_ReconnectAfterReplug(benchmark::State& state) {
    for (auto _ : state) {
        Searching s("BENCH1");
        if (!s.ok) {
            state.SkipWithError("no search");
            return;
        }
        sim::TrackerSim back(identity("BENCH1"));
        const auto replugged = Clock::now();
        s.link.point(back.devicePath());
        const bool flowing = waitFor([&] {
            FenlarkSampleEx ex;
            fenlarkGetDataEx(s.tracker, &ex);
            return ex.reconnects == 1;
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - replugged).count());
        if (!flowing) state.SkipWithError("did not come back");
        fenlarkStop(s.tracker);
    }
}
BENCHMARK(BM_ReconnectAfterReplug)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Processor time of the whole process over 3 s of searching for a tracker
// that stays away, in percent of one core.
void BM_SearchCpu(benchmark::State& state) {
    for (auto _ : state) {
        Searching s("BENCH2");
        if (!s.ok) {
            state.SkipWithError("no search");
            return;
        }
        const std::clock_t cpu0 = std::clock();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
        state.counters["cpu_percent"] = cpu / 3.0 * 100.0;
        fenlarkStop(s.tracker);
    }
}
BENCHMARK(BM_SearchCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// fenlarkStop while the handle searches.
void BM_StopWhileSearching(benchmark::State& state) {
    for (auto _ : state) {
        Searching s("BENCH3");
        if (!s.ok) {
            state.SkipWithError("no search");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // mid-search
        const auto begin = Clock::now();
        fenlarkStop(s.tracker);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}
BENCHMARK(BM_StopWhileSearching)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int stress(int cycles) {
    auto device = std::make_unique<sim::TrackerSim>(identity("STRESS"));
    PortLink link;
    link.point(device->devicePath());
    VirtualFenlark* tracker = fenlarkCreate(100);
    if (fenlarkOpen(tracker, nullptr, device->devicePath().c_str()) != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    fenlarkSetReconnect(tracker, 1, 0);
    fenlarkStart(tracker);
    fenlarkWaitForData(tracker, 5000);
    const std::size_t fds = entries("/proc/self/fd"), tasks = entries("/proc/self/task");
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        device->unplug();
        if (!waitFor(
                [&] { return fenlarkGetStreamState(tracker) == FENLARK_STREAM_RECONNECTING; })) {
            std::fprintf(stderr, "cycle %d: no search\n", cycle);
            return 1;
        }
        device = std::make_unique<sim::TrackerSim>(identity("STRESS"));
        link.point(device->devicePath());
        if (!waitFor([&] {
                FenlarkSampleEx ex;
                fenlarkGetDataEx(tracker, &ex);
                return ex.reconnects == static_cast<uint32_t>(cycle);
            })) {
            std::fprintf(stderr, "cycle %d: the tracker did not come back\n", cycle);
            return 1;
        }
        if (cycle % 100 == 0)
            std::printf("%d cycles: %zu descriptors (%zu at the start), %zu threads (%zu)\n", cycle,
                        entries("/proc/self/fd"), fds, entries("/proc/self/task"), tasks);
    }
    // Streaming as at the start: the same descriptors and threads.
    const bool same = entries("/proc/self/fd") == fds && entries("/proc/self/task") == tasks;
    fenlarkStop(tracker);
    fenlarkDestroy(tracker);
    std::printf("%d unplug and replug cycles: %s\n", cycles,
                same ? "no descriptor or thread left over" : "LEAK");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--stress") == 0)
            return stress(i + 1 < argc ? std::atoi(argv[i + 1]) : 1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
