// tracker_bridge: the trackers of this machine to an MQTT broker (bridge.h).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bridge.h"
#include "options.h"
#include "tracker_open.h"

namespace {

// The buffer starts zeroed and gethostname gets one byte less, so a truncated name still ends in a
// zero; a failure or an empty name gives "localhost".
std::string machineName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// Exit statuses: 2 for an unreadable password file, 3 when the trackers can't be opened, 1 when
// the bridge can't be built or started or the broker refuses the credentials, 0 after SIGINT or
// SIGTERM.
int run(const bridge::Options& options) {
    std::optional<std::string> password;
    try {
        password = bridge::readPassword(options, std::getenv("QUORVANE_MQTT_PASSWORD"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tracker_bridge: %s\n", e.what());
        return 2;
    }

    // SIGINT and SIGTERM are taken by this thread alone (sigtimedwait
    // below): every thread started from here on inherits the blocked mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    // sigtimedwait takes only blocked signals; unblocked, SIGINT or SIGTERM would end the process
    // at once without finish(), and the broker would publish the will.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    bridge::BridgeSettings settings;
    settings.link.url = bridge::parseBrokerUrl(options.broker);
    settings.link.username = options.username;
    settings.link.password = password;
    settings.link.caFile = options.caFile;
    settings.prefix = options.prefix;
    settings.host = options.hostName ? *options.hostName : machineName();
    settings.format = options.payload;
    settings.batch = options.batch;
    settings.queueCapacity = options.queue;
    settings.allowCommands = options.allowCommands;

    bridge::OpenChoice choice;
    choice.ports = options.ports;
    choice.ids = options.ids;
    choice.host = settings.host;
    choice.payload = options.payload == bridge::PayloadFormat::Cdr ? "cdr" : "json";
    choice.batch = options.batch;
    choice.queue = options.queue;
    std::vector<std::unique_ptr<bridge::TrackerFeed>> feeds;
    try {
        feeds = bridge::openTrackers(choice);
    } catch (const bridge::OpenError& e) {
        std::fprintf(stderr, "tracker_bridge: %s\n", e.what());
        return 3;
    }
    for (const auto& feed : feeds) {
        const auto& d = feed->description();
        std::fprintf(stderr, "tracker_bridge: tracker %s on %s, %u Hz\n", d.id.c_str(),
                     d.port.c_str(), static_cast<unsigned>(d.config.frequency));
    }

    std::unique_ptr<bridge::Bridge> b;
    try {
        // settings is copied into the Bridge and feeds moved, so feeds is empty from here on.
        b = std::make_unique<bridge::Bridge>(settings, std::move(feeds));
        std::fprintf(stderr, "tracker_bridge: publishing under %s/ to %s\n",
                     b->topics().base().c_str(), options.broker.c_str());
        b->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tracker_bridge: %s\n", e.what());
        return 1;
    }
    // Each wait lasts at most 200 ms, so a final refusal is seen within about that long; a timeout
    // returns -1 and the loop checks again.
    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int sig = sigtimedwait(&ending, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) break;
        const std::string refusal = b->refusal();
        if (!refusal.empty()) {
            std::fprintf(stderr, "tracker_bridge: %s\n", refusal.c_str());
            // No drain: the link stops retrying after a final refusal, so nothing queued could
            // reach the broker.
            b->finish(std::chrono::milliseconds(0));
            return 1;
        }
    }
    // Read after finish() so the trackers are stopped and the printed totals no longer change.
    b->finish();
    const auto counters = b->counters();
    for (const auto& t : counters.trackers)
        std::fprintf(stderr, "tracker_bridge: tracker %s: %llu samples, %llu dropped\n",
                     t.id.c_str(), static_cast<unsigned long long>(t.taken),
                     static_cast<unsigned long long>(t.dropped));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bridge::Options options;
    try {
        // argv + 1 skips the program's own name.
        options = bridge::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const bridge::UsageError& e) {
        std::fprintf(stderr, "tracker_bridge: %s\n\n%s", e.what(), bridge::kUsage);
        return 2;
    }
    // parseOptions returns as soon as it meets --help, so arguments after it are not checked,
    // while wrong ones before it still end in a UsageError.
    if (options.help) {
        std::fputs(bridge::kUsage, stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tracker_bridge: %s\n", e.what());
        return 1;
    }
}
