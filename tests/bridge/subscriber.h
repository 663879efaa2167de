// A subscriber for the bridge's tests, on libmosquitto: it logs in as the
// test user, subscribes to a filter, keeps every message by topic in
// arrival order, and reconnects on its own after a broker restart (say()s
// nothing; the test asks resubscribed()).
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker.h"

namespace bridgetest {

class Subscriber {
  public:
    // Blocks until the broker acknowledges the first subscription, or throws. The callbacks reach
    // this object through the userdata pointer given to mosquitto_new. Copying is deleted, so
    // moving is unavailable too, and that pointer stays valid.
    Subscriber(const std::string& host, int port, const std::string& filter,
               const std::string& caFile = "")
        : filter_(filter) {
        mosquitto_lib_init();
        // A null client id with a clean session lets libmosquitto pick the id, and the broker
        // keeps no subscription across connections.
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(mosq_, kUser, kPassword);
        if (!caFile.empty())
            mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        // The reconnect delay is one second at the least and at the most, without exponential
        // backoff, so a restarted broker is retried every second.
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        // Subscribing here, in the connect callback, is what renews the subscription after every
        // reconnect, since the clean session dropped it.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        // Counts every SUBACK. The constructor waits for the first, and a test sees a
        // resubscription as a count above one.
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->subscriptions_.fetch_add(1);
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                // The callbacks run on the loop thread started by mosquitto_loop_start, while the
                // readers below run on the test's thread.
                std::lock_guard lock(s->mutex_);
                // The payload is copied with its explicit length, so embedded NUL bytes survive.
                // The first message on a topic creates that topic's vector.
                s->messages_[m->topic].emplace_back(static_cast<const char*>(m->payload),
                                                    static_cast<std::size_t>(m->payloadlen));
            });
        // Keepalive is 10 seconds. The network loop started next does the actual connecting.
        const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, 10);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(std::string("the test's subscriber can't connect: ") +
                                     mosquitto_strerror(rc));
        if (!eventually([&] { return subscriptions_.load() > 0; }))
            throw std::runtime_error("the test's subscriber did not get its subscription");
    }
    // Disconnecting first lets the loop thread end. loop_stop with force false waits for it, and
    // destroy runs only once no callback can touch this object.
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Subscriptions acknowledged so far (one per connection).
    int subscriptions() const { return subscriptions_.load(); }

    std::vector<std::string> messages(const std::string& topic) const {
        std::lock_guard lock(mutex_);
        const auto it = messages_.find(topic);
        // Returns a copy, so the caller holds nothing inside the map that the loop thread keeps
        // appending to.
        return it == messages_.end() ? std::vector<std::string>{} : it->second;
    }
    std::size_t count(const std::string& topic) const {
        std::lock_guard lock(mutex_);
        const auto it = messages_.find(topic);
        return it == messages_.end() ? 0 : it->second.size();
    }
    std::optional<std::string> last(const std::string& topic) const {
        std::lock_guard lock(mutex_);
        const auto it = messages_.find(topic);
        if (it == messages_.end() || it->second.empty()) return std::nullopt;
        return it->second.back();
    }
    std::vector<std::string> topics() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // Topics come out in the map's sorted order, not the order they arrived in.
        for (const auto& [t, m] : messages_) out.push_back(t);
        return out;
    }

    // Publishes from the subscriber's connection (commands, garbage).
    void publish(const std::string& topic, const std::string& payload) {
        // Sent with QoS 1, not retained; the message id is not asked for.
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }

  private:
    const std::string filter_;
    mosquitto* mosq_ = nullptr;
    // Atomic because the loop thread writes it while the test reads it without taking mutex_.
    std::atomic<int> subscriptions_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> messages_;
};

}  // namespace bridgetest
