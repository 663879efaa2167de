// The MCAP writer and reader on their own, without trackers: how fast they
// go through messages the size of a sensor_msgs/msg/Imu (about 330 bytes),
// and how much memory reading takes (the reader holds one chunk at a time,
// so it reads files far larger than memory). The file is
// QUORVANE_MCAP_BENCH_MB megabytes (default 256) under TMPDIR (or /tmp).
// Reports:
//   bytes_per_second   file bytes written or read per second
//   messages_per_s     messages written or read per second
//   max_rss_MB         the process's peak resident memory after reading
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mcap.h"

namespace {

namespace fs = std::filesystem;
using formats::mcap::Message;
using formats::mcap::Reader;
using formats::mcap::Writer;

constexpr std::size_t kMessageBytes = 330;

std::uint64_t fileBytes() {
    const char* text = std::getenv("QUORVANE_MCAP_BENCH_MB");
    const long mb = text ? std::atol(text) : 0;
    return std::uint64_t(mb > 0 ? mb : 256) << 20;
}

std::string benchFile() {
    const char* tmp = std::getenv("TMPDIR");
    return (fs::path(tmp && *tmp ? tmp : "/tmp") /
            ("quorvane_mcap_bench_" + std::to_string(getpid()) + ".mcap"))
        .string();
}

// Writes messages on 4 channels (as from 4 trackers) until the file holds
// `bytes`; returns the number of messages.
std::uint64_t writeFile(const std::string& path, std::uint64_t bytes) {
    Writer w(path, {});
    const std::uint16_t schema = w.addSchema("sensor_msgs/msg/Imu", "ros2msg", "# bench\n");
    std::uint16_t channels[4];
    for (int i = 0; i < 4; ++i)
        channels[i] = w.addChannel(schema, "/T" + std::to_string(i) + "/imu/data", "cdr");
    std::vector<std::uint8_t> payload(kMessageBytes, 0x5A);
    std::uint64_t n = 0;
    while (w.bytesWritten() < bytes) {
        const std::uint64_t t = 1'700'000'000'000'000'000ull + n * 1'100'000ull;
        w.write(channels[n % 4], t, t, payload.data(), payload.size());
        ++n;
    }
    w.close();
    return n;
}

void BM_McapWrite(benchmark::State& state) {
    const std::string path = benchFile();
    std::uint64_t messages = 0;
    for (auto _ : state) messages += writeFile(path, fileBytes());
    const auto bytes = fs::file_size(path);
    fs::remove(path);
    state.SetBytesProcessed(std::int64_t(bytes * state.iterations()));
    state.counters["messages_per_s"] =
        benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_McapWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_McapRead(benchmark::State& state) {
    const std::string path = benchFile();
    writeFile(path, fileBytes());
    std::uint64_t messages = 0;
    for (auto _ : state) {
        Reader reader(path);
        Message m;
        while (reader.next(m)) ++messages;
    }
    const auto bytes = fs::file_size(path);
    fs::remove(path);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(std::int64_t(bytes * state.iterations()));
    state.counters["messages_per_s"] =
        benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    state.counters["max_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_McapRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
