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
#include <set>
#include <thread>
#include <utility>
#include <vector>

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
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<FenlarkSampleEx> queue;         // guarded by mutex
    bool haveSeq = false;                      // guarded by mutex
    std::uint32_t run = 0;                     // guarded by mutex: of the last sample taken
    std::uint64_t lastSeq = 0;                 // guarded by mutex
    SourceState state = SourceState::Running;  // guarded by mutex
    bool ended = false;                        // guarded by mutex

    // Queues the samples not taken before, in seq order; needs mutex.
    void take(const std::vector<bridge::BridgeSample>& samples) {
        for (const bridge::BridgeSample& b : samples) {
            // The bridge was started again: its seq starts again at 0.
            if (haveSeq && b.run != run) haveSeq = false;
            // A repeat: the bridge sent it again after a reconnect.
            if (haveSeq && b.seq <= lastSeq) continue;
            run = b.run;
            haveSeq = true;
            lastSeq = b.seq;
            FenlarkSampleEx s = b.ex;
            s.sample.timestamp = b.ex.rawTicks;
            s.arrivalTime = b.ex.hostTime;
            if (queue.size() == kQueueLimit) queue.pop_front();
            queue.push_back(s);
        }
    }
};

// The samples of a tracker whose config message has not come yet.
struct Early {
    std::vector<bridge::BridgeSample> samples;  // the newest kEarlyLimit
    bool warned = false;
};

// Topic bases remembered as left out (a CDR tracker, a config that does not
// read), so that their samples are not held and the warning is said once.
// Beyond this many, more are warned about each time.
constexpr std::size_t kSkippedLimit = 1024;

// The connection and what it heard. Shared by the finder and the sources;
// the last one gone closes the connection.
class Hub {
  public:
    explicit Hub(const MqttChoice& choice) {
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
        link_->addSubscription(choice.filter, 1);
    }

    void start() { link_->start(); }
    bridge::MqttLink& link() { return *link_; }

    // The trackers announced since the last call, in their order.
    std::vector<std::shared_ptr<Heard>> takeNew() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Heard>> out;
        out.swap(fresh_);
        return out;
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

    // Leaves a tracker out, saying why once. Needs mutex_.
    void skip(const std::string& base, const std::string& why) {
        early_.erase(base);
        if (skipped_.count(base)) return;
        if (skipped_.size() < kSkippedLimit) skipped_.insert(base);
        std::cerr << "tracker_record: " << why << "\n";
    }

    void onConfig(const std::string& topic, const std::string& payload) {
        const std::string base = topic.substr(0, topic.size() - 7);
        std::lock_guard lock(mutex_);
        // Sent again on each of the bridge's connections: the first counts.
        if (trackers_.count(base)) return;
        std::string why;
        const auto d = bridge::decodeConfigJson(payload, &why);
        if (!d) return skip(base, "skipped " + topic + ": " + why);
        if (d->payload != "json")
            return skip(base, "skipped tracker " + d->id + " on " + d->host + ": it publishes " +
                                  d->payload +
                                  "; tracker_record --mqtt reads JSON samples (start its "
                                  "bridge without --payload cdr)");
        skipped_.erase(base);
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
        m.hostOrientation = !d->config.raw && !(d->config.channels & FENLARK_CHANNEL_QUATERNION) &&
                            (d->config.channels & motion) == motion;
        const auto early = early_.find(base);
        if (early != early_.end()) {
            // Not shared yet; locked for the rule that guards the queue.
            std::lock_guard hl(h->mutex);
            h->take(early->second.samples);
            early_.erase(early);
        }
        trackers_[base] = h;
        fresh_.push_back(h);
    }

    // Holds the samples of a tracker not announced yet. Needs mutex_.
    void holdEarly(const std::string& topic, const std::string& base,
                   const std::vector<bridge::BridgeSample>& samples) {
        if (skipped_.count(base)) return;
        auto it = early_.find(base);
        if (it == early_.end()) {
            if (early_.size() >= kEarlyTrackers) return;
            it = early_.emplace(base, Early{}).first;
        }
        Early& e = it->second;
        e.samples.insert(e.samples.end(), samples.begin(), samples.end());
        if (e.samples.size() <= kEarlyLimit) return;
        e.samples.erase(e.samples.begin(),
                        e.samples.end() - static_cast<std::ptrdiff_t>(kEarlyLimit));
        if (e.warned) return;
        e.warned = true;
        std::cerr << "tracker_record: samples on " << topic
                  << " but no config message from its bridge yet; holding the newest "
                  << kEarlyLimit << " until it comes (does --topic take in " << base
                  << "/config?)\n";
    }

    void onMessage(const std::string& topic, const std::string& payload) {
        if (endsWith(topic, "/config")) return onConfig(topic, payload);
        const bool imu = endsWith(topic, "/imu"), status = endsWith(topic, "/status");
        if (!imu && !status) return;
        const std::string base = topic.substr(0, topic.rfind('/'));
        std::optional<std::vector<bridge::BridgeSample>> samples;
        if (imu) {
            samples = bridge::decodeJsonSamples(payload);
            if (!samples) return;
        }
        std::shared_ptr<Heard> h;
        {
            std::lock_guard lock(mutex_);
            const auto it = trackers_.find(base);
            if (it == trackers_.end()) {
                if (imu) holdEarly(topic, base, *samples);
                return;
            }
            h = it->second;
        }
        std::lock_guard lock(h->mutex);
        if (status) {
            const auto has = [&](const char* s) { return payload.find(s) != std::string::npos; };
            h->state = has("\"reconnecting\"") ? SourceState::Reconnecting
                       : has("\"online\"")     ? SourceState::Running
                                               : SourceState::Stalled;
            return;
        }
        h->take(*samples);
        h->arrived.notify_all();
    }

    std::unique_ptr<bridge::MqttLink> link_;
    std::mutex mutex_;
    // All guarded by mutex_:
    std::map<std::string, std::shared_ptr<Heard>> trackers_;  // by topic base
    std::vector<std::shared_ptr<Heard>> fresh_;               // not taken yet
    std::map<std::string, Early> early_;                      // by topic base
    std::set<std::string> skipped_;                           // topic bases
    int users_ = 0;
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

class MqttFinder : public SourceFinder {
  public:
    explicit MqttFinder(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
    ~MqttFinder() override { hub_->release(); }
    std::vector<std::unique_ptr<SampleSource>> takeNew() override {
        std::vector<std::unique_ptr<SampleSource>> sources;
        for (const auto& h : hub_->takeNew())
            sources.push_back(std::make_unique<MqttSource>(hub_, h));
        return sources;
    }

  private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace

std::unique_ptr<SourceFinder> openMqttTrackers(const MqttChoice& choice) {
    std::shared_ptr<Hub> hub;
    try {
        hub = std::make_shared<Hub>(choice);
    } catch (const std::exception& e) {
        throw SourceError(e.what());
    }
    hub->use();  // the finder's, from here on
    auto finder = std::make_unique<MqttFinder>(hub);
    hub->start();
    const auto started = Clock::now();
    while (!hub->link().connected()) {
        if (!hub->link().refusal().empty()) throw SourceError(hub->link().refusal());
        if (Clock::now() - started > choice.connectWait)
            throw SourceError("can't reach the broker at " + choice.url);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return finder;
}

#endif  // QUORVANE_RECORD_MQTT

std::unique_ptr<SourceFinder> openMqttTrackers(const Options& options) {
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
    return openMqttTrackers(choice);
#else
    (void)options;
    throw SourceError("this tracker_record was built without MQTT (libmosquitto-dev)");
#endif
}

}  // namespace Recorder
