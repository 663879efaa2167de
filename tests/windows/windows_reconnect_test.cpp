// Reconnect through the Windows backend, run under Wine by
// run_wine_tests.sh: this program streams from the first tracker the
// registry lists, with reconnect on, while the script unplugs it (ends the
// simulator and removes its COM port) and plugs it in again (a new
// simulator with the same id, on another COM port that the registry lists
// only from then on).
//
//   windows_reconnect_test.exe [--stalled-ms=N]
//
// --stalled-ms: the silence after which the stream is looked for again
// (fenlarkSetReconnect), for a port whose hang-up is not reported.
// Prints "streaming" and "reconnecting" as the stream gets there (the script
// waits for them), then "resumed"; the last line is "passed" or
// "failed: <why>", and the exit code 0 or 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quorvane.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine and the script's steps; only a hang runs
// into them.
constexpr auto kStepLimit = std::chrono::seconds(60);

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int fail(const std::string& why) {
    std::printf("failed: %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

struct Reader {
    VirtualFenlark* handle;
    uint32_t last = 0;
    bool any = false;
    bool backwards = false;
    uint32_t reconnects = 0;
    int count = 0;

    // Takes what arrived; true once `until` samples were read in all.
    bool readFor(int until, std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (count < until && Clock::now() < end) {
            if (!fenlarkWaitForData(handle, 200)) continue;
            FenlarkSampleEx ex;
            fenlarkGetDataEx(handle, &ex);
            const uint32_t t = ex.sample.timestamp;
            if (any && t == last) continue;  // the newest again
            if (any && static_cast<int32_t>(t - last) < 0) backwards = true;
            any = true;
            last = t;
            reconnects = ex.reconnects;
            ++count;
        }
        return count >= until;
    }
};

int run(VirtualFenlark* handle, uint32_t stalledMs) {
    if (fenlarkOpen(handle, nullptr, nullptr) != 0) return fail("the tracker did not open");
    char id[8];
    fenlarkGetID(handle, id);
    fenlarkSetReconnect(handle, 1, stalledMs);
    if (fenlarkStart(handle) != 1) return fail("the stream did not start");

    Reader reader{handle};
    if (!reader.readFor(50, kStepLimit)) return fail("no stream before the unplug");
    say("streaming");

    // The script unplugs the tracker now; samples may still arrive.
    const Clock::time_point end = Clock::now() + kStepLimit;
    int state = FENLARK_STREAM_RUNNING;
    while (Clock::now() < end) {
        state = fenlarkGetStreamState(handle);
        if (state == FENLARK_STREAM_RECONNECTING || state == FENLARK_STREAM_PORT_GONE) break;
        reader.readFor(reader.count + 1, std::chrono::milliseconds(100));
    }
    if (state != FENLARK_STREAM_RECONNECTING)
        return fail("stream state " + std::to_string(state) +
                    " after the unplug, not RECONNECTING");
    say("reconnecting");
    const int before = reader.count;
    const uint32_t lastBefore = reader.last;

    // The script plugs it in again on another port.
    if (!reader.readFor(before + 50, kStepLimit)) return fail("no samples after the replug");
    if (fenlarkGetStreamState(handle) != FENLARK_STREAM_RUNNING)
        return fail("not RUNNING after the replug");
    if (reader.reconnects != 1)
        return fail(std::to_string(reader.reconnects) + " reconnects counted, not 1");
    if (reader.backwards) return fail("a timestamp went backwards across the reconnect");
    if (static_cast<int32_t>(reader.last - lastBefore) <= 0)
        return fail("the timestamps did not go on from the last one before the unplug");
    char again[8];
    fenlarkGetID(handle, again);
    if (std::strcmp(id, again) != 0) return fail(std::string("another tracker: ") + again);
    say("resumed");

    if (!fenlarkStop(handle)) return fail("the stop failed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t stalledMs = 0;
    const std::string option = "--stalled-ms=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        const char* value = arg.c_str() + option.size();
        if (arg.rfind(option, 0) == 0 && *value) stalledMs = std::strtoul(value, &end, 10);
        if (!end || *end) {
            std::fprintf(stderr, "usage: windows_reconnect_test.exe [--stalled-ms=N]\n");
            return 2;
        }
    }
    VirtualFenlark* handle = fenlarkCreate(256);
    if (!handle) return fail("no handle");
    const int status = run(handle, stalledMs);
    // Stops a stream a failure left running.
    fenlarkClose(handle);
    fenlarkDestroy(handle);
    if (status == 0) say("passed");
    return status;
}
