// One connection to the broker through libmosquitto, kept up by a thread of
// its own: it connects, and after a loss reconnects with a growing pause
// (0.5 s doubling up to a maximum), saying so on the log each time. A
// refusal for the credentials is final (the broker won't change its mind).
//
// Callbacks run on the connection's thread, never while a caller of this
// class holds one of its locks; they must not block for long.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "broker_url.h"

namespace bridge {

struct LinkSettings {
    BrokerUrl url;
    std::string clientId;  // empty: the library makes one up
    std::string username;  // empty: none
    std::optional<std::string> password;
    std::string caFile;  // mqtts: the CA certificates; empty: the system's
    int keepaliveSeconds = 10;
    std::chrono::milliseconds reconnectMin{500};
    std::chrono::milliseconds reconnectMax{30000};
    // The last will, published retained at QoS 1 by the broker when the
    // connection ends without a DISCONNECT; empty topic: none.
    std::string willTopic;
    std::string willPayload;
};

struct LinkEvents {
    // Connected (CONNACK accepted); epoch counts the connections from 1.
    std::function<void(std::uint64_t epoch)> connected;
    // A connection ended (or an attempt failed); why is for people.
    std::function<void(const std::string& why)> disconnected;
    // A message was handed to the socket (QoS 0) or acknowledged (QoS 1).
    std::function<void(int mid)> published;
    std::function<void(const std::string& topic, const std::string& payload)> message;
    // Lines for people: connecting, lost, reconnecting, refused.
    std::function<void(const std::string& line)> log;
};

class MqttLink {
  public:
    // Throws std::runtime_error when the library refuses the settings (a
    // CA file it can't read, no TLS support).
    MqttLink(LinkSettings settings, LinkEvents events);
    // stop()s.
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts the connection thread. Does not block.
    void start();
    // Sends DISCONNECT when connected (so the will is not published) after
    // what is queued was written, waiting up to drain for that, and ends
    // the thread. Idempotent.
    void stop(std::chrono::milliseconds drain = std::chrono::milliseconds(2000));

    // Queues a message; returns its message id, or -1 when libmosquitto
    // refused it (not connected, too large). Any thread; does not block.
    int publish(const std::string& topic, const void* data, std::size_t size, int qos, bool retain);
    // Subscriptions are made again after each reconnect. Before start() or
    // from the connected callback.
    void addSubscription(const std::string& filter, int qos);

    bool connected() const { return connected_.load(); }
    // The reason the broker gave for a final refusal; empty while none.
    std::string refusal() const;
    // Bytes libmosquitto holds that the socket has not taken (it tells only
    // whether there are any: 0 or 1).
    bool wantWrite();

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m);
    void run();
    // Sleeps up to d unless stop() is called; false when it was.
    bool pause(std::chrono::milliseconds d);
    void say(const std::string& line) {
        if (events_.log) events_.log(line);
    }

    const LinkSettings settings_;
    const LinkEvents events_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> leaving_{false};  // stop() sent DISCONNECT
    std::uint64_t epoch_ = 0;           // the connection thread's
    bool refusedFinal_ = false;         // the connection thread's
    std::chrono::milliseconds delay_;   // the connection thread's
    std::vector<std::pair<std::string, int>> subscriptions_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string refusal_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace bridge
