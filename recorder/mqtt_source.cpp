#include "mqtt_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tracker_source.h"

#if QUORVANE_RECORD_MQTT
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "mqtt_link.h"
#include "payload.h"
#endif

namespace Recorder {

#if QUORVANE_RECORD_MQTT
namespace {

using Clock = std::chrono::steady_clock;

// Samples of one tracker waiting for the recording's reading thread: a
// minute at the line's limit, so a slow disk loses nothing; beyond, the
// oldest go.
constexpr std::size_t kQueueLimit = 16384;

// One tracker heard: its description and the samples not read yet.
struct Heard {
    formats::TrackerMeta meta;
    double rate = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<FenlarkSampleEx> queue;         // guarded by mutex
    bool haveSeq = false;                      // guarded by mutex
    std::uint64_t lastSeq = 0;                 // guarded by mutex
    SourceState state = SourceState::Running;  // guarded by mutex
    bool ended = false;                        // guarded by mutex
};

// The connection and what it heard. Shared by the sources; the last one
// stopped closes the connection.
class Hub {
  public:
    explicit Hub(const MqttChoice& choice) : filter_(choice.filter) {
        bridge::LinkSettings s;
        s.url = bridge::parseBrokerUrl(choice.url);
        s.username = choice.username;
        s.password = choice.password;
        s.caFile = choice.caFile;
        bridge::LinkEvents events;
        events.message = [this](const std::string& topic, const std::string& payload) {
            onMessage(topic, payload);
        };
        events.log = [](const std::string& line) {
            std::cerr << "tracker_record: " << line << "\n";
        };
        link_ = std::make_unique<bridge::MqttLink>(s, events);
        link_->addSubscription(filter_, 1);
    }

    void start() { link_->start(); }
    bridge::MqttLink& link() { return *link_; }

    // The trackers announced so far, and the time the last one came.
    std::vector<std::shared_ptr<Heard>> heard(Clock::time_point* lastNew) {
        std::lock_guard lock(mutex_);
        if (lastNew) *lastNew = lastNew_;
        std::vector<std::shared_ptr<Heard>> out;
        for (const auto& [base, h] : trackers_) out.push_back(h);
        return out;
    }
    // Trackers announced from now on are left out (the recording's
    // trackers are fixed once it starts).
    void closeDiscovery() {
        std::lock_guard lock(mutex_);
        discovering_ = false;
    }
    std::string problem() {
        std::lock_guard lock(mutex_);
        return problem_;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            if (--users_ > 0) return;
            for (const auto& [base, h] : trackers_) {
                std::lock_guard hl(h->mutex);
                h->ended = true;
                h->arrived.notify_all();
            }
        }
        // Without the lock: the connection's thread may wait for it in
        // onMessage, and stop() waits for that thread.
        link_->stop(std::chrono::milliseconds(500));
    }
    void use() {
        std::lock_guard lock(mutex_);
        ++users_;
    }

  private:
    static bool endsWith(const std::string& s, const std::string& tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    void onMessage(const std::string& topic, const std::string& payload) {
        if (endsWith(topic, "/config")) {
            const std::string base = topic.substr(0, topic.size() - 7);
            std::lock_guard lock(mutex_);
            if (!discovering_ || trackers_.count(base)) return;
            std::string why;
            const auto d = bridge::decodeConfigJson(payload, &why);
            if (!d) {
                std::cerr << "tracker_record: skipped " << topic << ": " << why << "\n";
                return;
            }
            if (d->payload != "json") {
                problem_ = "tracker " + d->id + " on " + d->host + " publishes " + d->payload +
                           "; tracker_record --mqtt reads JSON samples (start its bridge "
                           "without --payload cdr)";
                return;
            }
            auto h = std::make_shared<Heard>();
            formats::TrackerMeta& m = h->meta;
            m.id = d->id;
            m.port = d->host + ":" + d->port;
            m.firmware = d->firmware;
            m.hasConfig = true;
            m.config = d->config;
            m.hasCalibration = d->hasCalibration;
            m.calibration = d->calibration;
            m.filterProfile = d->filterProfile;
            const std::int32_t motion = 0x1FF;
            m.hostOrientation = !d->config.raw &&
                                !(d->config.channels & FENLARK_CHANNEL_QUATERNION) &&
                                (d->config.channels & motion) == motion;
            h->rate = d->config.frequency;
            trackers_[base] = h;
            lastNew_ = Clock::now();
            return;
        }
        const bool imu = endsWith(topic, "/imu"), status = endsWith(topic, "/status");
        if (!imu && !status) return;
        std::shared_ptr<Heard> h;
        {
            std::lock_guard lock(mutex_);
            const auto it = trackers_.find(topic.substr(0, topic.rfind('/')));
            if (it == trackers_.end()) return;
            h = it->second;
        }
        if (status) {
            const auto has = [&](const char* s) { return payload.find(s) != std::string::npos; };
            std::lock_guard lock(h->mutex);
            h->state = has("\"reconnecting\"") ? SourceState::Reconnecting
                       : has("\"online\"")     ? SourceState::Running
                                               : SourceState::Stalled;
            return;
        }
        const auto samples = bridge::decodeJsonSamples(payload);
        if (!samples) return;
        std::lock_guard lock(h->mutex);
        for (const bridge::BridgeSample& b : *samples) {
            // A repeat: the bridge sent it again after a reconnect.
            if (h->haveSeq && b.seq <= h->lastSeq) continue;
            h->haveSeq = true;
            h->lastSeq = b.seq;
            FenlarkSampleEx s = b.ex;
            s.sample.timestamp = b.ex.rawTicks;
            s.arrivalTime = b.ex.hostTime;
            if (h->queue.size() == kQueueLimit) h->queue.pop_front();
            h->queue.push_back(s);
        }
        h->arrived.notify_all();
    }

    const std::string filter_;
    std::unique_ptr<bridge::MqttLink> link_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Heard>> trackers_;  // by topic base, guarded by mutex_
    bool discovering_ = true;                                 // guarded by mutex_
    Clock::time_point lastNew_{};                             // guarded by mutex_
    std::string problem_;                                     // guarded by mutex_
    int users_ = 0;                                           // guarded by mutex_
};

class MqttSource : public SampleSource {
  public:
    MqttSource(std::shared_ptr<Hub> hub, std::shared_ptr<Heard> heard)
        : hub_(std::move(hub)), heard_(std::move(heard)) {
        hub_->use();
    }
    ~MqttSource() override { stop(); }

    const formats::TrackerMeta& meta() const override { return heard_->meta; }
    void start() override {}
    bool read(std::vector<FenlarkSampleEx>& out, std::chrono::milliseconds timeout,
              std::size_t maxSamples) override {
        std::unique_lock lock(heard_->mutex);
        heard_->arrived.wait_for(lock, timeout,
                                 [&] { return !heard_->queue.empty() || heard_->ended; });
        for (std::size_t n = 0; n < maxSamples && !heard_->queue.empty(); ++n) {
            out.push_back(heard_->queue.front());
            heard_->queue.pop_front();
        }
        return !heard_->ended;
    }
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        hub_->release();
    }
    SourceState state() const override {
        std::lock_guard lock(heard_->mutex);
        return heard_->ended ? SourceState::Ended : heard_->state;
    }

  private:
    std::shared_ptr<Hub> hub_;
    std::shared_ptr<Heard> heard_;
    bool stopped_ = false;
};

}  // namespace

std::vector<std::unique_ptr<SampleSource>> openMqttSources(const MqttChoice& choice) {
    std::shared_ptr<Hub> hub;
    try {
        hub = std::make_shared<Hub>(choice);
    } catch (const std::exception& e) {
        throw SourceError(e.what());
    }
    hub->use();  // held until the sources take over
    hub->start();
    const auto started = Clock::now();
    const auto fail = [&](const std::string& why) {
        hub->release();
        throw SourceError(why);
    };
    while (!hub->link().connected()) {
        if (!hub->link().refusal().empty()) fail(hub->link().refusal());
        if (Clock::now() - started > choice.discovery + std::chrono::seconds(5))
            fail("can't reach the broker at " + choice.url);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto connected = Clock::now();
    for (;;) {
        Clock::time_point lastNew;
        const auto heard = hub->heard(&lastNew);
        const auto now = Clock::now();
        if (now - connected >= choice.discovery) break;
        if (!heard.empty() && now - lastNew >= std::chrono::milliseconds(500)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    hub->closeDiscovery();
    if (!hub->problem().empty()) fail(hub->problem());
    const auto heard = hub->heard(nullptr);
    if (heard.empty())
        fail("no tracker heard on " + choice.filter + " at " + choice.url +
             " (is a tracker_bridge publishing there?)");
    std::vector<std::unique_ptr<SampleSource>> sources;
    for (const auto& h : heard) sources.push_back(std::make_unique<MqttSource>(hub, h));
    hub->release();
    return sources;
}

#endif  // QUORVANE_RECORD_MQTT

std::vector<std::unique_ptr<SampleSource>> openMqttSources(const Options& options) {
#if QUORVANE_RECORD_MQTT
    MqttChoice choice;
    choice.url = options.mqtt;
    choice.filter = options.topic;
    choice.username = options.username;
    choice.caFile = options.caFile;
    if (!options.passwordFile.empty()) {
        std::ifstream in(options.passwordFile, std::ios::binary);
        if (!in)
            throw SourceError("can't read the password file " + options.passwordFile + ": " +
                              std::strerror(errno));
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        choice.password = line;
    } else if (const char* env = std::getenv("QUORVANE_MQTT_PASSWORD")) {
        choice.password = std::string(env);
    }
    return openMqttSources(choice);
#else
    (void)options;
    throw SourceError("this tracker_record was built without MQTT (libmosquitto-dev)");
#endif
}

}  // namespace Recorder
