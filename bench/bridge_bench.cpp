// tracker_bridge against simulated trackers and a mosquitto on loopback:
// the bridge process's CPU per tracker (the library's acquisition included,
// as a user pays it), the messages a second the broker gets with and
// without batching, and the time from a sample's arrival on the bridge's
// host (its packet's last byte written to the terminal) to a subscriber's
// receipt, p50 and p99. The simulators and the subscriber run in this
// process; the bridge is the real program, and so is a tracker_record
// --mqtt of every tracker, whose CPU is measured too, with the broker's.
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "payload.h"
#include "tracker_sim.h"

namespace {

using namespace bridgetest;

// Samples of the subscriber: when each arrived, with its device clock.
class Receiver {
  public:
    Receiver(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(mosq_, kUser, kPassword);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "quorvane/+/+/imu", 0);
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                const auto at = Clock::now();
                auto* r = static_cast<Receiver*>(self);
                const std::string topic = m->topic;
                const auto samples = bridge::decodeJsonSamples(
                    std::string(static_cast<const char*>(m->payload), m->payloadlen));
                std::lock_guard lock(r->mutex_);
                ++r->messages_;
                if (!samples) return;
                for (const auto& s : *samples) r->got_.push_back({topic, s.ex.rawTicks, at});
            });
        mosquitto_connect(mosq_, "127.0.0.1", port, 10);
        mosquitto_loop_start(mosq_);
    }
    ~Receiver() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    struct Got {
        std::string topic;
        std::uint32_t clock;
        Clock::time_point at;
    };
    std::vector<Got> take(std::uint64_t* messages) {
        std::lock_guard lock(mutex_);
        *messages = messages_;
        messages_ = 0;
        std::vector<Got> out;
        out.swap(got_);
        return out;
    }

  private:
    mosquitto* mosq_;
    std::mutex mutex_;
    std::vector<Got> got_;
    std::uint64_t messages_ = 0;
};

// User and system CPU seconds of a process so far.
double processCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stod(f);
        if (i == 15) stime = std::stod(f);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Starts a program with the test broker's password in its environment.
pid_t spawn(const char* path, std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // killed with the benchmark
        setenv("QUORVANE_MQTT_PASSWORD", kPassword, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(127);
    }
    return pid;
}

sim::ConfigBytes configBytes(unsigned frequency) {
    return {0xFF,
            0x03,
            0x04,
            static_cast<std::uint8_t>(frequency),
            static_cast<std::uint8_t>(frequency >> 8),
            3};
}

// Arguments: trackers, frequency, batch.
void BM_Bridge(benchmark::State& state) {
    const int trackers = static_cast<int>(state.range(0));
    const auto frequency = static_cast<unsigned>(state.range(1));
    const int batch = static_cast<int>(state.range(2));
    Broker broker;
    std::vector<std::unique_ptr<sim::TrackerSim>> sims;
    std::vector<std::string> args = {"tracker_bridge", "--broker", broker.url(),
                                     "--username",     kUser,      "--host-name",
                                     "bench",          "--batch",  std::to_string(batch)};
    for (int i = 0; i < trackers; ++i) {
        sim::Options o;
        o.identity = {"BENCH" + std::to_string(i), 1, 4};
        sims.push_back(std::make_unique<sim::TrackerSim>(o));
        sims.back()->setConfigBytes(configBytes(frequency));
        args.push_back("--port");
        args.push_back(sims.back()->devicePath());
    }
    Receiver receiver(broker.port());
    const pid_t pid = spawn(TRACKER_BRIDGE_PATH, args);
    Scratch dir;
    // A recorder of every tracker, as the broker's second subscriber.
    const pid_t recorder =
        spawn(TRACKER_RECORD_PATH, {"tracker_record", "--mqtt", broker.url(), "--username", kUser,
                                    "-o", dir.file("all.mcap"), "--quiet"});
    std::uint64_t messages = 0;
    // Past the opening, the connection, the recorder's listening for the
    // trackers and the filters' start.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    receiver.take(&messages);
    double cpu = 0, brokerCpu = 0, recorderCpu = 0, wall = 0;
    std::vector<Receiver::Got> got;
    for (auto _ : state) {
        const double cpuStart = processCpu(pid), brokerStart = processCpu(broker.pid()),
                     recorderStart = processCpu(recorder);
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        cpu += processCpu(pid) - cpuStart;
        brokerCpu += processCpu(broker.pid()) - brokerStart;
        recorderCpu += processCpu(recorder) - recorderStart;
        wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
        got = receiver.take(&messages);
    }
    for (const pid_t p : {recorder, pid}) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    std::vector<double> latencies;
    for (const Receiver::Got& g : got) {
        const std::string id = g.topic.substr(g.topic.find("BENCH"), 6);
        const auto written = sims[static_cast<std::size_t>(id[5] - '0')]->packetWrittenAt(g.clock);
        if (written)
            latencies.push_back(std::chrono::duration<double, std::milli>(g.at - *written).count());
    }
    state.counters["cpu_pct_per_tracker"] = 100.0 * cpu / wall / trackers;
    // The broker with two subscribers (this one and the recorder).
    state.counters["broker_cpu_pct"] = 100.0 * brokerCpu / wall;
    state.counters["recorder_cpu_pct"] = 100.0 * recorderCpu / wall;
    state.counters["messages_per_s"] = static_cast<double>(messages) / wall;
    state.counters["samples_per_s"] = static_cast<double>(got.size()) / wall;
    state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_Bridge)
    ->Args({1, 100, 1})
    ->Args({4, 100, 1})
    ->Args({8, 100, 1})
    ->Args({8, 100, 10})
    ->Args({1, 227, 1})
    ->Args({1, 227, 10})
    ->ArgNames({"trackers", "hz", "batch"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
