// The bridge against a real mosquitto on loopback (started by the tests,
// password required), with simulated trackers whose streams are logged as
// sent: every sample arrives once, in order, with its values, over plain
// TCP and TLS; a broker killed and started again, a tracker unplugged and
// plugged in again, a broker that never reads and garbage on the command
// topic; the program itself refused for a wrong password; the Python
// example.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "record_process.h"
#include "recording.h"

namespace {

using namespace bridgetest;
using bridge::Bridge;

std::string statusOf(const Subscriber& sub, const std::string& topic) {
    return sub.last(topic).value_or("");
}

bool stateIs(const Subscriber& sub, const std::string& topic, const std::string& state) {
    return eventually([&] {
        return statusOf(sub, topic).find("\"state\":\"" + state + "\"") != std::string::npos;
    });
}

// A number field of a flat JSON object.
std::uint64_t field(const std::string& json, const std::string& name) {
    const auto at = json.find("\"" + name + "\":");
    return at == std::string::npos ? UINT64_MAX : std::stoull(json.substr(at + name.size() + 3));
}

class EndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(EndToEnd, EverySampleOfThreeTrackersArrivesOnceInOrderWithItsValues) {
    const bool tls = GetParam();
    Broker broker(tls);
    // Ids with the characters topics reserve or find awkward.
    SimTracker a("A/1+", 1, 0x7FF, 100), b("B#2", 2, 0x7FF, 100), c("C%3", 3, 0x3FF, kLineLimit);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#", tls ? broker.caFile() : "");
    auto bridge =
        startBridge(settingsFor(broker.url(), tls ? broker.caFile() : ""),
                    {a.device->devicePath(), b.device->devicePath(), c.device->devicePath()});
    const bridge::Topics& topics = bridge->topics();
    EXPECT_EQ(topics.imu("A/1+"), "quorvane/test%20host/A%2F1%2B/imu");
    EXPECT_EQ(topics.imu("B#2"), "quorvane/test%20host/B%232/imu");
    EXPECT_EQ(topics.imu("C%3"), "quorvane/test%20host/C%253/imu");
    for (const SimTracker* t : {&a, &b, &c})
        ASSERT_TRUE(eventually([&] { return sub.count(topics.imu(t->id)) >= 200; })) << t->id;
    for (const SimTracker* t : {&a, &b, &c})
        ASSERT_TRUE(caughtUp(sub, topics.imu(t->id), *t)) << t->id;
    bridge->finish();

    EXPECT_EQ(statusOf(sub, topics.bridgeStatus()), "{\"state\":\"offline\"}");
    for (const SimTracker* t : {&a, &b, &c}) {
        SCOPED_TRACE(t->id);
        const Received r = received(sub, topics.imu(t->id));
        EXPECT_EQ(r.outOfOrder, 0u);
        EXPECT_EQ(r.repeats, 0u);
        EXPECT_EQ(r.undecodable, 0u);
        expectAsSent(r.samples, *t);
        // seq 0, 1, 2, ...: nothing the bridge took went missing.
        EXPECT_EQ(r.samples.front().seq, 0u);
        EXPECT_EQ(r.samples.back().seq + 1, r.samples.size());
        const std::string status = statusOf(sub, topics.status(t->id));
        EXPECT_NE(status.find("\"state\":\"offline\""), std::string::npos) << status;
        EXPECT_EQ(field(status, "samples"), r.samples.size()) << status;
        EXPECT_EQ(field(status, "dropped"), 0u) << status;
        const std::string config = statusOf(sub, topics.config(t->id));
        EXPECT_EQ(field(config, "frequency"), t->frequency) << config;
        EXPECT_NE(config.find("\"firmware\":\""), std::string::npos) << config;
    }
}

INSTANTIATE_TEST_SUITE_P(Bridge, EndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "PlainTcp"; });

// The broker's certificate must name the host the URL gives, here by its
// address (an IP subjectAltName): one that names another host is refused
// before any credentials go out.
TEST(Tls, ACertificateForAnotherHostIsRefused) {
    Broker broker(true, "DNS:broker.elsewhere.example");
    std::mutex mutex;
    std::vector<std::string> failures;
    bridge::LinkEvents events;
    events.disconnected = [&](const std::string& why) {
        std::lock_guard lock(mutex);
        failures.push_back(why);
    };
    bridge::MqttLink link(settingsFor(broker.url(), broker.caFile()).link, events);
    link.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !failures.empty();
    }));
    EXPECT_FALSE(link.connected());
    link.stop(std::chrono::milliseconds(0));
    EXPECT_NE(failures.front().find("TLS"), std::string::npos) << failures.front();
}

TEST(BrokerFaults, AKilledBrokerIsReconnectedToAndTheDropCountIsWhatTheSubscriberMisses) {
    Broker broker;
    // The bridge reaches the broker through a gate the test holds shut
    // while the broker is away, so that the subscriber is back first.
    Gate gate(broker.port());
    SimTracker t("KILL1", 4, 0x3FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto settings = settingsFor("mqtt://127.0.0.1:" + std::to_string(gate.port()));
    settings.queueCapacity = 50;  // half a second at 100 Hz: the outage drops samples
    auto bridge = startBridge(settings, {t.device->devicePath()});
    const std::string imu = bridge->topics().imu(t.id);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= 150; }));

    broker.kill();
    gate.close();
    ASSERT_TRUE(eventually([&] { return !bridge->connected(); }));
    broker.start();
    ASSERT_TRUE(eventually([&] { return sub.subscriptions() >= 2; }));
    // Away long enough for the queue to overflow.
    ASSERT_TRUE(eventually([&] { return bridge->counters().trackers[0].dropped >= 20; }));
    gate.open();
    ASSERT_TRUE(eventually([&] { return bridge->counters().connections >= 2; }));
    const std::size_t before = received(sub, imu).samples.size();
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= before + 150; }));
    ASSERT_TRUE(caughtUp(sub, imu, t));
    bridge->finish();

    const Received r = received(sub, imu);
    EXPECT_EQ(r.outOfOrder, 0u);
    const std::string status = statusOf(sub, bridge->topics().status(t.id));
    const std::uint64_t taken = field(status, "samples"), dropped = field(status, "dropped");
    EXPECT_GT(dropped, 0u) << status;
    EXPECT_EQ(dropped, bridge->counters().trackers[0].dropped);
    // Missing at the subscriber: exactly the samples counted as dropped.
    EXPECT_EQ(taken - r.samples.size(), dropped) << status;
    std::set<std::uint64_t> seqs;
    for (const auto& s : r.samples) seqs.insert(s.seq);
    EXPECT_EQ(*seqs.rbegin() + 1, taken);
    // What did arrive is what the tracker sent.
    for (const auto& s : r.samples) {
        const auto sent = t.log->at(s.ex.rawTicks);
        ASSERT_TRUE(sent.has_value());
        ASSERT_EQ(s.ex.sample.acc[0], sent->sample.acc[0]);
    }
}

// Links the library lists as ports, pointed at a simulator and moved to
// another when the test replugs it. Set before the bridge starts: changing
// the environment while a search reads it is a race.
class PortLink {
  public:
    PortLink() { setenv("QUORVANE_EXTRA_PORTS", path().c_str(), 1); }
    ~PortLink() { unsetenv("QUORVANE_EXTRA_PORTS"); }
    std::string path() const { return dir_.file("port"); }
    void point(const std::string& target) {
        const std::string fresh = path() + ".new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, path());
    }

  private:
    Scratch dir_;
};

TEST(TrackerFaults, AnUnpluggedTrackerIsReconnectingThenOnlineAndItsSamplesGoOn) {
    Broker broker;
    PortLink link;
    auto first = std::make_unique<SimTracker>("PLUG1", 5, 0x3FF, 100);
    link.point(first->device->devicePath());
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto bridge = startBridge(settingsFor(broker.url()), {link.path()});
    const std::string imu = bridge->topics().imu("PLUG1");
    const std::string status = bridge->topics().status("PLUG1");
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= 50; }));

    first->device->unplug();
    ASSERT_TRUE(stateIs(sub, status, "reconnecting")) << statusOf(sub, status);
    // The same tracker after a power cycle, on a new terminal; the
    // factory's rate (100 Hz) is also the one it had.
    SimTracker second("PLUG1", 6, 0x3FF, 100);
    link.point(second.device->devicePath());
    ASSERT_TRUE(stateIs(sub, status, "online")) << statusOf(sub, status);
    const std::size_t before = sub.count(imu);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= before + 50; }));
    bridge->finish();

    const Received r = received(sub, imu);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.samples.back().seq + 1, r.samples.size());  // none dropped
    EXPECT_EQ(r.samples.back().ex.reconnects, 1u);
    for (std::size_t i = 1; i < r.samples.size(); ++i)
        ASSERT_GT(r.samples[i].ex.ticks, r.samples[i - 1].ex.ticks) << i;
    EXPECT_EQ(field(statusOf(sub, status), "reconnects"), 1u);
}

TEST(BrokerFaults, ABrokerThatNeverReadsHoldsTheBridgeToItsBounds) {
    DeafBroker deaf;
    SimTracker t("DEAF1", 7, 0x3FF, kLineLimit);
    auto settings = settingsFor("mqtt://127.0.0.1:" + std::to_string(deaf.port()));
    settings.queueCapacity = 100;
    settings.maxInFlight = 32;
    auto bridge = startBridge(settings, {t.device->devicePath()});
    ASSERT_TRUE(eventually([&] { return deaf.connections() >= 1; }));
    // The socket fills, then the bridge's hands, then the queue: from then
    // on every sample pushes one out.
    for (const std::uint64_t enough : {200u, 1000u}) {
        ASSERT_TRUE(eventually([&] { return bridge->counters().trackers[0].dropped >= enough; }));
        const Bridge::Counters c = bridge->counters();
        EXPECT_LE(c.trackers[0].queued, 100u);
        EXPECT_LE(c.trackers[0].unconfirmed, c.trackers[0].resendLimit);
        EXPECT_LE(c.trackers[0].resendLimit, 100u + 3 * kLineLimit);
        EXPECT_LE(c.inFlight, 32);
    }
    bridge->finish(std::chrono::milliseconds(100));
}

TEST(Commands, GarbageIsIgnoredAndCountedAndTheCommandsWork) {
    Broker broker;
    SimTracker t("CMD/1", 8, 0x3FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto settings = settingsFor(broker.url());
    settings.allowCommands = true;
    auto bridge = startBridge(settings, {t.device->devicePath()});
    const bridge::Topics& topics = bridge->topics();
    const std::string imu = topics.imu(t.id), status = topics.status(t.id);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= 20; }));
    // The subscription is made right after connecting: wait for it to be
    // there (a retained bridge status means the connection is up).
    ASSERT_TRUE(stateIs(sub, topics.bridgeStatus(), "online"));

    const std::string command = topics.command(t.id);
    const std::vector<std::pair<std::string, std::string>> garbage = {
        {command, ""},
        {command, std::string("\0\xff\xfe", 3)},
        {command, std::string(100000, 'x')},
        {command, "boresight sideways"},
        {command, "stop now"},
        {command, "{\"command\":\"stop\"}"},
        {topics.command("NOSUCH"), "stop"},
        {topics.base() + "/%zz/command", "stop"},
    };
    for (const auto& [topic, payload] : garbage) sub.publish(topic, payload);
    ASSERT_TRUE(eventually([&] { return bridge->counters().ignoredCommands == garbage.size(); }));
    ASSERT_TRUE(eventually([&] {
        return field(statusOf(sub, topics.bridgeStatus()), "ignored_commands") == garbage.size();
    }));
    ASSERT_TRUE(stateIs(sub, status, "online"));

    sub.publish(command, "boresight heading");
    sub.publish(command, "stop");
    ASSERT_TRUE(stateIs(sub, status, "stopped")) << statusOf(sub, status);
    sub.publish(command, "start");
    ASSERT_TRUE(stateIs(sub, status, "online")) << statusOf(sub, status);
    const std::size_t before = sub.count(imu);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= before + 20; }));
    EXPECT_EQ(bridge->counters().ignoredCommands, garbage.size());
    bridge->finish();
    const Received r = received(sub, imu);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.samples.back().seq + 1, r.samples.size());
}

TEST(Commands, WithoutTheOptionNoCommandIsHeard) {
    Broker broker;
    SimTracker t("CMD2", 9, 0x3FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto bridge = startBridge(settingsFor(broker.url()), {t.device->devicePath()});
    const std::string imu = bridge->topics().imu(t.id);
    ASSERT_TRUE(stateIs(sub, bridge->topics().bridgeStatus(), "online"));
    sub.publish(bridge->topics().command(t.id), "stop");
    const std::size_t before = sub.count(imu);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= before + 100; }));
    EXPECT_EQ(bridge->counters().trackers[0].state, bridge::TrackerState::Online);
    EXPECT_EQ(bridge->counters().ignoredCommands, 0u);
}

struct ProgramRun {
    int status = -1;
    std::string err;
};

// Runs a program with args and extra environment until it exits, or for at
// most `patience`, then SIGTERM.
ProgramRun runProgram(const char* path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::seconds patience) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(path)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(127);
    }
    close(errPipe[1]);
    ProgramRun run;
    const auto end = Clock::now() + patience;
    bool open = true, termed = false;
    while (open) {
        if (!termed && Clock::now() > end) {
            kill(pid, SIGTERM);
            termed = true;
        }
        pollfd p{errPipe[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(errPipe[0], buf, sizeof buf);
        if (n > 0)
            run.err.append(buf, static_cast<std::size_t>(n));
        else
            open = false;
    }
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Program, AWrongPasswordIsRefusedWithAClearMessageAndNeverShown) {
    Broker broker;
    SimTracker t("PASS1", 10, 0x3FF, 100);
    Scratch dir;
    std::ofstream(dir.file("wrong")) << "Wr0ngPw\n";
    const std::vector<std::string> common = {"--broker", broker.url(), "--username",
                                             kUser,      "--port",     t.device->devicePath()};
    const struct {
        const char* how;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"environment", {}, {"QUORVANE_MQTT_PASSWORD=Wr0ngPw"}},
        {"file", {"--password-file", dir.file("wrong")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<std::string> args = common;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run =
            runProgram(TRACKER_BRIDGE_PATH, args, c.env, std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("refused the connection: Connection Refused: not authorised"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("check --username and the password"), std::string::npos);
        EXPECT_EQ(run.err.find("Wr0ngPw"), std::string::npos) << run.err;
    }
}

TEST(Program, ThePythonExampleSavesOneTrackersSamplesToCsv) {
    Broker broker;
    SimTracker t("PY+1", 11, 0x3FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto bridge = startBridge(settingsFor(broker.url()), {t.device->devicePath()});
    const std::string imu = bridge->topics().imu(t.id);
    ASSERT_TRUE(eventually([&] { return sub.count(imu) >= 1; }));
    Scratch dir;
    const std::string csv = dir.file("py1.csv");
    const std::string command = std::string("QUORVANE_MQTT_PASSWORD='") + kPassword + "' " +
                                QUORVANE_SYSTEM_PYTHON + " " + QUORVANE_SOURCE_DIR +
                                "/examples/mqtt_to_csv.py --host 127.0.0.1 --port " +
                                std::to_string(broker.port()) + " --username " + kUser +
                                " --topic '" + imu + "' --count 150 --out " + csv + " 2>&1";
    ASSERT_TRUE(shell("timeout 120 env " + command)) << command;
    bridge->finish();

    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("seq,ticks,raw_ticks,reconnects,time,host_time,", 0), 0u) << header;
    std::size_t rows = 0;
    long long lastSeq = -1;
    for (std::string line; std::getline(in, line); ++rows) {
        std::stringstream cells(line);
        std::string seq, ticks, rawTicks, reconnects, time, hostTime, accX;
        std::getline(cells, seq, ',');
        std::getline(cells, ticks, ',');
        std::getline(cells, rawTicks, ',');
        std::getline(cells, reconnects, ',');
        std::getline(cells, time, ',');
        std::getline(cells, hostTime, ',');
        std::getline(cells, accX, ',');
        ASSERT_GT(std::stoll(seq), lastSeq) << line;
        lastSeq = std::stoll(seq);
        const auto sent = t.log->at(static_cast<std::uint32_t>(std::stoul(rawTicks)));
        ASSERT_TRUE(sent.has_value()) << line;
        EXPECT_EQ(std::stof(accX), sent->sample.acc[0]) << line;
    }
    EXPECT_EQ(rows, 150u);
}

}  // namespace

namespace {

// tracker_record --mqtt against two bridges of two hosts whose trackers
// have the same id: one MCAP, each tracker on channels of its own, the
// samples of the recorded stretch all there, in order, as sent, with the
// bridges' host-mapped times.
TEST(RecorderOverMqtt, TheTrackersOfTwoHostsGoIntoOneMcap) {
    Broker broker;
    SimTracker a("SAME1", 12, 0x3FF, 100), b("SAME1", 13, 0x7FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    auto settingsA = settingsFor(broker.url()), settingsB = settingsFor(broker.url());
    settingsA.host = "host a";
    settingsB.host = "host/b";
    auto bridgeA = startBridge(settingsA, {a.device->devicePath()});
    auto bridgeB = startBridge(settingsB, {b.device->devicePath()});
    for (const Bridge* br : {bridgeA.get(), bridgeB.get()})
        ASSERT_TRUE(eventually([&] { return sub.count(br->topics().imu("SAME1")) >= 20; }));

    Scratch dir;
    const std::string mcap = dir.file("all.mcap");
    const ProgramRun run = runProgram(
        TRACKER_RECORD_PATH,
        {"--mqtt", broker.url(), "--username", kUser, "-o", mcap, "--duration", "3", "--quiet"},
        {std::string("QUORVANE_MQTT_PASSWORD=") + kPassword}, std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.err;
    bridgeA->finish();
    bridgeB->finish();

    const auto reader = formats::openRecording(mcap);
    std::vector<std::vector<FenlarkSampleEx>> samples(2);
    std::size_t index = 0;
    FenlarkSampleEx s;
    while (reader->next(index, s)) {
        ASSERT_LT(index, 2u);
        samples[index].push_back(s);
    }
    ASSERT_EQ(reader->trackers().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const formats::TrackerMeta& meta = reader->trackers()[i];
        EXPECT_EQ(meta.id, "SAME1");
        const bool isA = meta.port.rfind("host a:", 0) == 0;
        EXPECT_TRUE(isA || meta.port.rfind("host/b:", 0) == 0) << meta.port;
        const SimTracker& t = isA ? a : b;
        // Two seconds at least of 100 Hz (three asked, less the start).
        ASSERT_GE(samples[i].size(), 200u) << meta.port;
        std::vector<bridge::BridgeSample> asBridge;
        for (const FenlarkSampleEx& x : samples[i]) {
            bridge::BridgeSample bs;
            bs.ex = x;
            asBridge.push_back(bs);
        }
        expectAsSent(asBridge, t);
        // The bridge's host-mapped time, as its subscriber saw it.
        const Received r = received(sub, (isA ? bridgeA : bridgeB)->topics().imu("SAME1"));
        const auto same = std::find_if(r.samples.begin(), r.samples.end(), [&](const auto& x) {
            return x.ex.rawTicks == samples[i].front().rawTicks;
        });
        ASSERT_NE(same, r.samples.end());
        EXPECT_NEAR(same->ex.systemTime, samples[i].front().systemTime, 1e-6);
    }
}

// The samples of each tracker the recordings at paths hold so far, by id
// (a file still being written reads up to its last complete sample);
// nothing of a file that does not read yet.
std::map<std::string, std::vector<FenlarkSampleEx>> recordedById(
    const std::vector<std::string>& paths) {
    std::map<std::string, std::vector<FenlarkSampleEx>> out;
    for (const std::string& path : paths) {
        try {
            const auto reader = formats::openRecording(path);
            std::vector<std::vector<FenlarkSampleEx>> byIndex;
            std::size_t index = 0;
            FenlarkSampleEx s;
            while (reader->next(index, s)) {
                if (byIndex.size() <= index) byIndex.resize(index + 1);
                byIndex[index].push_back(s);
            }
            for (std::size_t i = 0; i < byIndex.size(); ++i)
                out[reader->trackers().at(i).id] = byIndex[i];
        } catch (const std::exception&) {
            // Not there yet, or nothing described in it yet.
        }
    }
    return out;
}

// Recorders started before any bridge: they wait past their first seconds
// (saying that no tracker was heard yet) and record each tracker as it
// appears, from its first sample on, into one MCAP and into CSV files, one
// opened per tracker as it appears. A tracker whose samples come before its
// config message (here published by hand) has them held and recorded once
// the config comes.
TEST(RecorderOverMqtt, TrackersThatAppearAfterTheRecorderStartedAreRecordedFromTheirFirstSample) {
    Broker broker;
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    Scratch dir;
    const std::string mcap = dir.file("late.mcap");
    const std::vector<std::string> env = {std::string("QUORVANE_MQTT_PASSWORD=") + kPassword};
    const auto recorder = [&](const std::string& out) {
        return std::make_unique<Quorvane::testing::RecordProcess>(
            std::vector<std::string>{"--mqtt", broker.url(), "--username", kUser, "-o", out,
                                     "--quiet"},
            env);
    };
    auto toMcap = recorder(mcap), toCsv = recorder(dir.file("late.csv"));
    for (auto* r : {toMcap.get(), toCsv.get()})
        ASSERT_TRUE(r->readErrorUntil([](const std::string& err) {
            return err.find("no tracker heard yet on quorvane/# at mqtt://127.0.0.1:") !=
                   std::string::npos;
        }));

    // Five samples of a tracker, then its config.
    const bridge::Topics hand("quorvane", "by hand");
    std::vector<bridge::BridgeSample> early(5);
    for (std::size_t i = 0; i < early.size(); ++i) {
        bridge::BridgeSample& b = early[i];
        b.seq = i;
        b.ex.ticks = b.ex.rawTicks = 1000 + 100 * static_cast<std::uint32_t>(i);
        b.ex.systemTime = 1.7e9 + 0.01 * static_cast<double>(i);
        b.ex.hostTime = 500.0 + 0.01 * static_cast<double>(i);
        for (int k = 0; k < 3; ++k) {
            b.ex.sample.acc[k] = 0.5f * static_cast<float>(i + k);
            b.ex.sample.gyr[k] = -0.25f * static_cast<float>(i + k);
            b.ex.sample.mag[k] = 20.0f + static_cast<float>(i + k);
        }
        std::vector<std::uint8_t> payload;
        bridge::encodeSamples(payload, bridge::PayloadFormat::Json, &b, 1, false, "EARLY1", true);
        sub.publish(hand.imu("EARLY1"), std::string(payload.begin(), payload.end()));
    }
    bridge::TrackerDescription d;
    d.id = "EARLY1";
    d.host = "by hand";
    d.port = "/dev/ttyACM7";
    d.config.channels = 0x1FF;
    d.config.frequency = 100;
    d.payload = "json";
    sub.publish(hand.config("EARLY1"), bridge::configJson(d));

    SimTracker t("LATE1", 14, 0x3FF, 100);
    auto bridge = startBridge(settingsFor(broker.url()), {t.device->devicePath()});
    const std::string imu = bridge->topics().imu(t.id);
    const std::vector<std::string> files = {mcap, dir.file("late_EARLY1.csv"),
                                            dir.file("late_LATE1.csv")};
    // Both recordings have two seconds of it on disk.
    for (const std::string& file : {files[0], files[2]})
        ASSERT_TRUE(eventually(
            [&] {
                const auto got = recordedById({file});
                return got.count("LATE1") && got.at("LATE1").size() >= 200;
            },
            std::chrono::seconds(60)))
            << file;
    for (auto* r : {toMcap.get(), toCsv.get()}) {
        r->signal(SIGTERM);
        const Quorvane::testing::RecordRun run = r->wait();
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    bridge->finish();

    const Received sent = received(sub, imu);
    ASSERT_FALSE(sent.samples.empty());
    ASSERT_EQ(sent.samples.front().seq, 0u);
    for (const auto& paths :
         {std::vector<std::string>{mcap}, std::vector<std::string>{files[1], files[2]}}) {
        SCOPED_TRACE(paths.front());
        const auto got = recordedById(paths);
        ASSERT_EQ(got.size(), 2u);
        const std::vector<FenlarkSampleEx>& late = got.at("LATE1");
        ASSERT_GE(late.size(), 200u);
        // From the bridge's first sample on.
        EXPECT_EQ(late.front().rawTicks, sent.samples.front().ex.rawTicks);
        std::vector<bridge::BridgeSample> asBridge(late.size());
        for (std::size_t i = 0; i < late.size(); ++i) asBridge[i].ex = late[i];
        expectAsSent(asBridge, t);

        const std::vector<FenlarkSampleEx>& held = got.at("EARLY1");
        ASSERT_EQ(held.size(), early.size());
        for (std::size_t i = 0; i < held.size(); ++i) {
            const FenlarkSampleEx& e = early[i].ex;
            EXPECT_EQ(held[i].ticks, e.ticks) << i;
            EXPECT_EQ(held[i].systemTime, e.systemTime) << i;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(held[i].sample.acc[k], e.sample.acc[k]) << i;
                EXPECT_EQ(held[i].sample.gyr[k], e.sample.gyr[k]) << i;
                EXPECT_EQ(held[i].sample.mag[k], e.sample.mag[k]) << i;
            }
        }
    }
}

}  // namespace

namespace {

// A program run in the background with extra environment, its standard
// error into a file (read when a case fails); killed, if still running, with
// the object.
class Child {
  public:
    Child(const std::vector<std::string>& command, const std::vector<std::string>& env,
          const std::string& errFile)
        : strings_(command) {
        for (char** e = environ; *e; ++e) environment_.push_back(*e);
        environment_.insert(environment_.end(), env.begin(), env.end());
        // Made before fork: after it only async-signal-safe calls, since
        // simulator threads run here.
        std::vector<char*> argv, envp;
        for (std::string& s : strings_) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : environment_) envp.push_back(s.data());
        envp.push_back(nullptr);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a killed test
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(err);
    }
    ~Child() {
        if (pid_ > 0) end(SIGKILL);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Sends sig and waits for the end; the exit status, -1 for a signal.
    int end(int sig) {
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::vector<std::string> strings_, environment_;
    pid_t pid_ = -1;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A bridge process killed (SIGKILL: no last word) while tracker_record
// --mqtt and the Python example run, and started again on the same tracker:
// its seq starts again at 0 under a new run, and both subscribers keep every
// sample of both runs: the recording holds what the test's subscriber got,
// in order, from the first bridge's first sample on, the CSV what it got of
// each run from its subscription on.
TEST(RecorderOverMqtt, ABridgeKilledAndStartedAgainLosesNoSampleOfEitherRun) {
    Broker broker;
    SimTracker t("AGAIN1", 15, 0x3FF, 100);
    Subscriber sub("127.0.0.1", broker.port(), "quorvane/#");
    Scratch dir;
    const std::string mcap = dir.file("again.mcap"), csv = dir.file("again.csv");
    const std::string imu = bridge::Topics("quorvane", "again host").imu(t.id);
    const std::string password = std::string("QUORVANE_MQTT_PASSWORD=") + kPassword;
    Quorvane::testing::RecordProcess recorder(
        {"--mqtt", broker.url(), "--username", kUser, "-o", mcap, "--quiet"}, {password});
    ASSERT_TRUE(recorder.readErrorUntil([](const std::string& err) {
        return err.find("no tracker heard yet") != std::string::npos;
    }));
    Child python({QUORVANE_SYSTEM_PYTHON, QUORVANE_SOURCE_DIR "/examples/mqtt_to_csv.py", "--host",
                  "127.0.0.1", "--port", std::to_string(broker.port()), "--username", kUser,
                  "--topic", imu, "--out", csv},
                 {password}, dir.file("python.err"));
    const std::vector<std::string> bridgeCommand = {
        TRACKER_BRIDGE_PATH, "--broker",   broker.url(), "--username",          kUser,
        "--host-name",       "again host", "--port",     t.device->devicePath()};

    Child first(bridgeCommand, {password}, dir.file("bridge1.err"));
    // Three seconds of the first run, some of them in the CSV on disk (its
    // writes are buffered: a few dozen rows at a time).
    ASSERT_TRUE(eventually(
        [&] {
            const std::string rows = fileText(csv);
            return received(sub, imu).samples.size() >= 300 &&
                   std::count(rows.begin(), rows.end(), '\n') > 1;
        },
        std::chrono::seconds(60)))
        << fileText(dir.file("bridge1.err")) << fileText(dir.file("python.err"));
    EXPECT_EQ(first.end(SIGKILL), -1);
    const std::size_t firstRun = received(sub, imu).samples.size();

    Child second(bridgeCommand, {password}, dir.file("bridge2.err"));
    // Two seconds of the second run in the recording: its seq is still
    // below the first run's last one, where a repeat was taken for one.
    ASSERT_TRUE(eventually(
        [&] {
            const auto got = recordedById({mcap});
            return got.count(t.id) && got.at(t.id).size() >= firstRun + 200;
        },
        std::chrono::seconds(60)))
        << fileText(dir.file("bridge2.err"));
    recorder.signal(SIGTERM);
    const Quorvane::testing::RecordRun run = recorder.wait();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(python.end(SIGINT), 0) << fileText(dir.file("python.err"));
    EXPECT_EQ(second.end(SIGTERM), 0) << fileText(dir.file("bridge2.err"));

    const Received r = received(sub, imu);
    ASSERT_EQ(r.runs, 2u);
    EXPECT_EQ(r.repeats + r.outOfOrder + r.undecodable, 0u);
    ASSERT_GT(r.samples.size(), firstRun);
    const std::vector<bridge::BridgeSample> runs[2] = {
        {r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t>(firstRun)},
        {r.samples.begin() + static_cast<std::ptrdiff_t>(firstRun), r.samples.end()}};
    ASSERT_NE(runs[0].front().run, runs[1].front().run);
    for (const auto& samples : runs) {
        EXPECT_NE(samples.front().run, 0u);
        EXPECT_EQ(samples.front().seq, 0u);
        expectAsSent(samples, t);
    }

    const auto recorded = recordedById({mcap});
    ASSERT_TRUE(recorded.count(t.id));
    const std::vector<FenlarkSampleEx>& got = recorded.at(t.id);
    ASSERT_GE(got.size(), firstRun + 200);
    ASSERT_LE(got.size(), r.samples.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].rawTicks, r.samples[i].ex.rawTicks) << i;

    // The CSV: seq and run (the first and the last column) of each row;
    // its lines end in CR LF.
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line.substr(line.rfind(',') + 1), "run\r") << line;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // run, seq
    while (std::getline(in, line))
        rows.emplace_back(std::stoull(line.substr(line.rfind(',') + 1)), std::stoull(line));
    const auto secondStart = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
        return row.first == runs[1].front().run;
    });
    ASSERT_NE(secondStart, rows.begin());
    ASSERT_NE(secondStart, rows.end());
    // The first run from where the subscription began, the second whole.
    const std::size_t skipped =
        runs[0].size() - static_cast<std::size_t>(secondStart - rows.begin());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bridge::BridgeSample& want = r.samples[skipped + i];
        ASSERT_EQ(rows[i].first, want.run) << i;
        ASSERT_EQ(rows[i].second, want.seq) << i;
    }
}

}  // namespace
