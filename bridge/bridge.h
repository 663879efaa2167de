// The bridge: trackers' samples to an MQTT broker.
//
// Each tracker is read by its own thread into a bounded queue (TrackerFeed);
// one publishing thread takes from the queues in turn and hands messages to
// the connection (MqttLink), never more than maxInFlight that the socket has
// not taken yet, so a broker that reads slowly or not at all holds the
// samples in the queues, where the oldest are dropped and counted, and the
// memory stays bounded.
//
// Samples go at QoS 0. What was handed to a connection that then broke may
// or may not have reached the broker, so the bridge keeps each tracker's
// sent messages until the broker confirms them: the tracker's status goes
// at QoS 1 about every second while samples flow, and its acknowledgement
// means the broker has handled every message sent before it (one
// connection's packets are handled in order). After a reconnect the
// messages not confirmed are sent again, oldest first, before new ones, so a
// subscriber may get a sample twice, never misses one the bridge did not
// count as dropped, and drops a repeat by its seq (or, for CDR, its stamp).
// A bridge started again counts seq from 0 anew: its samples and config
// name its run, a random id, which tells a subscriber to start over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_link.h"
#include "payload.h"
#include "topics.h"
#include "tracker_feed.h"

namespace bridge {

struct BridgeSettings {
    LinkSettings link;  // its will is set by the bridge
    std::string prefix = "quorvane";
    std::string host;  // the host level, unescaped
    PayloadFormat format = PayloadFormat::Json;
    int batch = 1;                     // samples per message, 1..100 (JSON only above 1)
    std::size_t queueCapacity = 2000;  // samples per tracker
    bool allowCommands = false;
    std::size_t maxInFlight = 256;  // messages the socket has not taken yet
    std::chrono::milliseconds statusPeriod{1000};
    std::function<void(const std::string&)> log;  // lines for people; null: stderr
};

class Bridge {
  public:
    // Takes the trackers (opened, not started). Throws std::runtime_error
    // when the connection can't be set up (MqttLink).
    Bridge(BridgeSettings settings, std::vector<std::unique_ptr<TrackerFeed>> feeds);
    // finish()es.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Connects (in the background) and starts every tracker and the
    // publishing thread. Throws std::runtime_error when a tracker can't
    // start. Does not wait for the broker.
    void start();
    // Stops the trackers, publishes what is queued (for up to drain while
    // connected; the rest counts as dropped), then each tracker's status
    // "offline" and the bridge's, waits up to drain for the broker to
    // confirm them, and disconnects. Idempotent.
    void finish(std::chrono::milliseconds drain = std::chrono::milliseconds(3000));

    // Why the broker refused the bridge for good (credentials); empty while
    // it did not. Any thread.
    std::string refusal() const { return link_->refusal(); }
    bool connected() const { return link_->connected(); }

    struct TrackerCounters {
        std::string id;
        TrackerState state;
        std::uint64_t taken, dropped;
        std::size_t queued;       // waiting to be sent
        std::size_t unconfirmed;  // sent, kept until the broker confirms them
        std::size_t resendLimit;  // the most kept so
    };
    struct Counters {
        std::vector<TrackerCounters> trackers;
        int inFlight;  // messages handed to the connection, not yet on the socket
        std::uint64_t ignoredCommands;
        std::uint64_t connections;  // successful connections so far
    };
    // A snapshot. Any thread; takes the bridge's state lock.
    Counters counters() const;

    const Topics& topics() const { return topics_; }
    // This bridge's run id, in its config messages and samples (payload.h).
    std::uint32_t run() const { return run_; }

  private:
    struct Sent {
        std::uint64_t lastSeq;
        std::size_t count;
        std::vector<std::uint8_t> payload;
    };
    // What the publishing thread keeps per tracker.
    struct Track {
        TrackerFeed* feed;
        std::string imuTopic, statusTopic, configTopic;
        std::deque<Sent> unconfirmed;        // guarded by stateMutex_
        std::size_t unconfirmedSamples = 0;  // guarded by stateMutex_
        // What the last status said besides the sample count; the
        // publishing thread's.
        struct Shown {
            TrackerState state;
            std::uint64_t dropped;
            std::uint32_t reconnects;
            bool operator==(const Shown& o) const {
                return state == o.state && dropped == o.dropped && reconnects == o.reconnects;
            }
        };
        std::optional<Shown> lastStatus;
        std::uint64_t lastTaken = 0;  // the publishing thread's
        std::chrono::steady_clock::time_point lastStatusAt{};
        double flushAfter = 0.05;  // s a partial batch may wait
        // Sent samples kept for sending again: three status periods of the
        // tracker's rate (confirmations come once a period) on top of the
        // queue's capacity.
        std::size_t resendLimit = 0;
    };
    struct Fence {
        int track;  // -1: a QoS 1 message that confirms no samples
        std::uint64_t coveredSeq;
        bool coversAny;
        std::uint64_t epoch;
    };

    void publishLoop();
    void newConnection(std::uint64_t epoch);
    bool publishSamples(std::size_t t, std::vector<BridgeSample>& batch);
    void sendStatus(std::size_t t, TrackerState state, bool force);
    // A QoS 1 message, retained, registered as a fence for track t (or -1).
    void publishConfirmed(const std::string& topic, const std::string& payload, int track);
    void onPublished(int mid);
    void onMessage(const std::string& topic, const std::string& payload);
    void notify();
    void say(const std::string& line) const;

    const BridgeSettings settings_;
    const Topics topics_;
    const std::uint32_t run_ = newRunId();
    std::vector<std::unique_ptr<TrackerFeed>> feeds_;
    std::vector<Track> tracks_;
    std::unique_ptr<MqttLink> link_;

    mutable std::mutex stateMutex_;
    std::map<int, Fence> fences_;  // guarded by stateMutex_: QoS 1 mids awaiting their ack
    std::atomic<int> inFlight_{0};
    std::atomic<bool> flightBlocked_{false};
    std::atomic<std::uint64_t> connectedEpoch_{0};
    std::uint64_t handledEpoch_ = 0;  // the publishing thread's
    std::atomic<std::uint64_t> ignoredCommands_{0};
    std::uint64_t reportedIgnored_ = 0;                       // the publishing thread's
    std::chrono::steady_clock::time_point lastIgnoredLog_{};  // the connection thread's

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool work_ = false;                                   // guarded by wakeMutex_
    bool finishing_ = false;                              // guarded by wakeMutex_
    std::chrono::steady_clock::time_point drainUntil_{};  // guarded by wakeMutex_
    std::thread publisher_;
    bool started_ = false, finished_ = false;
};

}  // namespace bridge
