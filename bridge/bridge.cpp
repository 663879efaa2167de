#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

double monotonicNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

Bridge::Bridge(BridgeSettings settings, std::vector<std::unique_ptr<TrackerFeed>> feeds)
    : settings_(std::move(settings)),
      topics_(settings_.prefix, settings_.host),
      feeds_(std::move(feeds)) {
    for (const auto& feed : feeds_) {
        feed->setNotify([this] { notify(); });
        Track t;
        t.feed = feed.get();
        const std::string& id = feed->description().id;
        t.imuTopic = topics_.imu(id);
        t.statusTopic = topics_.status(id);
        t.configTopic = topics_.config(id);
        // A partial batch waits at most one and a half batch periods.
        const double rate = feed->description().config.frequency;
        if (rate > 0) t.flushAfter = std::max(0.02, 1.5 * settings_.batch / rate);
        const double periods = 3.0 * std::chrono::duration<double>(settings_.statusPeriod).count();
        t.resendLimit =
            settings_.queueCapacity + static_cast<std::size_t>(std::ceil(rate * periods));
        tracks_.push_back(std::move(t));
    }
    LinkSettings link = settings_.link;
    link.willTopic = topics_.bridgeStatus();
    link.willPayload = bridgeStatusJson(false, 0, 0);
    LinkEvents events;
    events.connected = [this](std::uint64_t epoch) {
        // Whatever libmosquitto still held for the old connection is gone.
        inFlight_ = 0;
        connectedEpoch_ = epoch;
        notify();
    };
    events.published = [this](int mid) { onPublished(mid); };
    events.message = [this](const std::string& topic, const std::string& payload) {
        onMessage(topic, payload);
    };
    events.log = [this](const std::string& line) { say(line); };
    link_ = std::make_unique<MqttLink>(std::move(link), std::move(events));
    if (settings_.allowCommands) link_->addSubscription(topics_.commandFilter(), 1);
}

Bridge::~Bridge() {
    finish(std::chrono::milliseconds(0));
}

void Bridge::say(const std::string& line) const {
    if (settings_.log)
        settings_.log(line);
    else
        std::fprintf(stderr, "tracker_bridge: %s\n", line.c_str());
}

void Bridge::notify() {
    {
        std::lock_guard lock(wakeMutex_);
        work_ = true;
    }
    wake_.notify_one();
}

void Bridge::start() {
    started_ = true;
    link_->start();
    for (const auto& feed : feeds_) feed->start();
    publisher_ = std::thread([this] { publishLoop(); });
}

void Bridge::finish(std::chrono::milliseconds drain) {
    if (finished_) return;
    finished_ = true;
    if (!started_) return;
    for (const auto& feed : feeds_) feed->stop();
    {
        std::lock_guard lock(wakeMutex_);
        finishing_ = true;
        drainUntil_ = Clock::now() + drain;
        work_ = true;
    }
    wake_.notify_one();
    publisher_.join();
    // What could not be sent is lost for good: counted before the final
    // statuses tell the count.
    std::vector<BridgeSample> rest;
    for (Track& t : tracks_) {
        rest.clear();
        t.feed->addDropped(t.feed->take(rest, SIZE_MAX));
    }
    if (link_->connected()) {
        for (std::size_t i = 0; i < tracks_.size(); ++i) sendStatus(i, TrackerState::Offline, true);
        publishConfirmed(topics_.bridgeStatus(), bridgeStatusJson(false, 0, 0), -1);
        const auto until = Clock::now() + drain;
        for (;;) {
            {
                std::lock_guard lock(stateMutex_);
                if (fences_.empty()) break;
            }
            if (Clock::now() >= until || !link_->connected()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    link_->stop(drain);
}

Bridge::Counters Bridge::counters() const {
    Counters c;
    std::lock_guard lock(stateMutex_);
    for (const Track& t : tracks_)
        c.trackers.push_back({t.feed->description().id, t.feed->state(), t.feed->taken(),
                              t.feed->dropped(), t.feed->queued(), t.unconfirmedSamples,
                              t.resendLimit});
    c.inFlight = inFlight_.load();
    c.ignoredCommands = ignoredCommands_.load();
    c.connections = connectedEpoch_.load();
    return c;
}

void Bridge::publishLoop() {
    std::vector<BridgeSample> batch;
    std::size_t next = 0;  // the track served first, in turn
    for (;;) {
        bool finishing;
        Clock::time_point drainUntil;
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return work_; });
            work_ = false;
            finishing = finishing_;
            drainUntil = drainUntil_;
        }
        if (finishing && (Clock::now() >= drainUntil || !link_->connected())) return;
        if (!link_->connected()) continue;
        const std::uint64_t epoch = connectedEpoch_.load();
        if (epoch != handledEpoch_) newConnection(epoch);

        // Samples: a full batch from each track in turn (or a partial one
        // that waited long enough, or everything when finishing), while
        // the socket keeps up.
        bool sentAny = true;
        const std::size_t batchSize = static_cast<std::size_t>(settings_.batch);
        while (sentAny && link_->connected()) {
            sentAny = false;
            for (std::size_t k = 0; k < tracks_.size(); ++k) {
                if (inFlight_.load() >= static_cast<int>(settings_.maxInFlight)) {
                    flightBlocked_ = true;
                    sentAny = false;
                    break;
                }
                const std::size_t t = (next + k) % tracks_.size();
                TrackerFeed& feed = *tracks_[t].feed;
                const std::size_t queued = feed.queued();
                if (queued == 0) continue;
                if (queued < batchSize && !finishing &&
                    monotonicNow() - feed.oldestArrival() < tracks_[t].flushAfter)
                    continue;
                batch.clear();
                feed.take(batch, batchSize);
                if (!batch.empty() && publishSamples(t, batch)) sentAny = true;
            }
            next = (next + 1) % std::max<std::size_t>(1, tracks_.size());
        }
        if (finishing) {
            bool empty = true;
            for (const Track& t : tracks_) empty = empty && t.feed->queued() == 0;
            if (empty && inFlight_.load() == 0) return;
            continue;
        }
        for (std::size_t t = 0; t < tracks_.size(); ++t)
            sendStatus(t, tracks_[t].feed->state(), false);
        const std::uint64_t ignored = ignoredCommands_.load();
        if (ignored != reportedIgnored_) {
            reportedIgnored_ = ignored;
            publishConfirmed(topics_.bridgeStatus(),
                             bridgeStatusJson(true, tracks_.size(), ignored), -1);
        }
    }
}

void Bridge::newConnection(std::uint64_t epoch) {
    handledEpoch_ = epoch;
    {
        // Acknowledgements from an earlier connection confirm nothing now.
        std::lock_guard lock(stateMutex_);
        fences_.clear();
    }
    // The retained messages first: a broker without persistence lost them.
    publishConfirmed(topics_.bridgeStatus(),
                     bridgeStatusJson(true, tracks_.size(), ignoredCommands_.load()), -1);
    reportedIgnored_ = ignoredCommands_.load();
    for (const Track& t : tracks_) {
        TrackerDescription d = t.feed->description();
        d.run = run_;
        publishConfirmed(t.configTopic, configJson(d), -1);
    }
    // Then what was sent on the old connection and not confirmed, in order.
    std::size_t resent = 0;
    for (Track& t : tracks_) {
        std::vector<std::vector<std::uint8_t>> again;
        {
            std::lock_guard lock(stateMutex_);
            for (const Sent& s : t.unconfirmed) {
                again.push_back(s.payload);
                resent += s.count;
            }
        }
        for (const auto& payload : again) {
            inFlight_.fetch_add(1);
            if (link_->publish(t.imuTopic, payload.data(), payload.size(), 0, false) < 0)
                inFlight_.fetch_sub(1);
        }
    }
    if (resent > 0)
        say("Sent again " + std::to_string(resent) +
            " samples the broker had not confirmed before the connection broke.");
    for (std::size_t t = 0; t < tracks_.size(); ++t) sendStatus(t, tracks_[t].feed->state(), true);
}

bool Bridge::publishSamples(std::size_t t, std::vector<BridgeSample>& batch) {
    Track& track = tracks_[t];
    const TrackerDescription& d = track.feed->description();
    std::vector<std::uint8_t> payload;
    const bool cdr = settings_.format == PayloadFormat::Cdr;
    // CDR carries one sample per message; a batch of them goes as several.
    const std::size_t per = cdr ? 1 : batch.size();
    for (BridgeSample& b : batch) b.run = run_;
    for (std::size_t i = 0; i < batch.size(); i += per) {
        encodeSamples(payload, settings_.format, &batch[i], per, !cdr && settings_.batch > 1, d.id,
                      !d.config.raw);
        inFlight_.fetch_add(1);
        if (link_->publish(track.imuTopic, payload.data(), payload.size(), 0, false) < 0)
            inFlight_.fetch_sub(1);
        // Kept either way: a message the connection did not take is sent
        // again after the reconnect like one it lost.
        std::uint64_t evicted = 0;
        {
            std::lock_guard lock(stateMutex_);
            track.unconfirmed.push_back({batch[i + per - 1].seq, per, payload});
            track.unconfirmedSamples += per;
            while (track.unconfirmedSamples > track.resendLimit && track.unconfirmed.size() > 1) {
                evicted += track.unconfirmed.front().count;
                track.unconfirmedSamples -= track.unconfirmed.front().count;
                track.unconfirmed.pop_front();
            }
        }
        // Sent but never confirmed, and no room to keep them for sending
        // again: whether they arrived is unknown, so they count as dropped.
        if (evicted) track.feed->addDropped(evicted);
    }
    return true;
}

void Bridge::sendStatus(std::size_t t, TrackerState state, bool force) {
    Track& track = tracks_[t];
    TrackerFeed& feed = *track.feed;
    const std::uint64_t taken = feed.taken();
    // The sample count alone changes with every sample: a status goes when
    // anything else changed, or about once a period while samples flow,
    // which is also what confirms the samples sent before it. Checked on
    // every wake-up of the publisher, so without formatting the status.
    const Track::Shown shown{state, feed.dropped(), feed.reconnects()};
    const auto now = Clock::now();
    bool unconfirmed;
    {
        std::lock_guard lock(stateMutex_);
        unconfirmed = !track.unconfirmed.empty();
    }
    const bool due = now - track.lastStatusAt >= settings_.statusPeriod &&
                     (taken != track.lastTaken || unconfirmed);
    if (!force && track.lastStatus && *track.lastStatus == shown && !due) return;
    track.lastStatus = shown;
    track.lastTaken = taken;
    track.lastStatusAt = now;
    publishConfirmed(track.statusTopic,
                     statusJson(shown.state, taken, shown.dropped, shown.reconnects),
                     static_cast<int>(t));
}

void Bridge::publishConfirmed(const std::string& topic, const std::string& payload, int track) {
    // Held across the publish so that the acknowledgement, which may come
    // back on the connection's thread before publish() returns here, finds
    // its entry.
    std::lock_guard lock(stateMutex_);
    Fence f{track, 0, false, handledEpoch_};
    if (track >= 0 && !tracks_[static_cast<std::size_t>(track)].unconfirmed.empty()) {
        f.coveredSeq = tracks_[static_cast<std::size_t>(track)].unconfirmed.back().lastSeq;
        f.coversAny = true;
    }
    const int mid = link_->publish(topic, payload.data(), payload.size(), 1, true);
    if (mid >= 0) fences_[mid] = f;
}

void Bridge::onPublished(int mid) {
    {
        std::lock_guard lock(stateMutex_);
        const auto it = fences_.find(mid);
        if (it != fences_.end()) {
            const Fence f = it->second;
            fences_.erase(it);
            if (f.track >= 0 && f.coversAny && f.epoch == connectedEpoch_.load()) {
                Track& t = tracks_[static_cast<std::size_t>(f.track)];
                while (!t.unconfirmed.empty() && t.unconfirmed.front().lastSeq <= f.coveredSeq) {
                    t.unconfirmedSamples -= t.unconfirmed.front().count;
                    t.unconfirmed.pop_front();
                }
            }
            return;
        }
    }
    // A QoS 0 message went onto the socket.
    if (inFlight_.load() > 0) inFlight_.fetch_sub(1);
    if (flightBlocked_.load() && inFlight_.load() <= static_cast<int>(settings_.maxInFlight) / 2) {
        flightBlocked_ = false;
        notify();
    }
}

void Bridge::onMessage(const std::string& topic, const std::string& payload) {
    const auto id = topics_.commandTarget(topic);
    TrackerFeed* target = nullptr;
    if (id)
        for (const auto& feed : feeds_)
            if (feed->description().id == *id) target = feed.get();
    const auto command = parseCommand(payload);
    if (target && command) {
        target->post(*command);
        return;
    }
    ignoredCommands_.fetch_add(1);
    // Said at most once a second: garbage may come fast.
    const auto now = Clock::now();
    if (now - lastIgnoredLog_ >= std::chrono::seconds(1)) {
        lastIgnoredLog_ = now;
        say(std::string("Ignored a message on ") + topic.substr(0, 200) + ": " +
            (!target ? "no such tracker" : "not a command") + " (" +
            std::to_string(ignoredCommands_.load()) + " ignored so far).");
    }
    notify();
}

}  // namespace bridge
