#include "mqtt_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace bridge {

namespace {

std::once_flag libraryInit;

std::string reasonOf(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

std::string seconds(std::chrono::milliseconds d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

}  // namespace

MqttLink::MqttLink(LinkSettings settings, LinkEvents events)
    : settings_(std::move(settings)), events_(std::move(events)), delay_(settings_.reconnectMin) {
    // Process-wide set-up of libmosquitto (its TLS library); the matching
    // cleanup is left to the process's end, as other users may remain.
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    mosq_ = mosquitto_new(settings_.clientId.empty() ? nullptr : settings_.clientId.c_str(), true,
                          this);
    if (!mosq_) throw std::runtime_error("can't create an MQTT client (out of memory)");
    // Other threads publish while this one runs the loop.
    mosquitto_threaded_set(mosq_, true);
    // Samples are small and go one by one. With Nagle's algorithm a sample
    // may wait for the broker's TCP acknowledgement of the one before, which
    // the broker's kernel delays by tens of ms after the broker answered
    // (a QoS 1 status's PUBACK): a 30 ms stall of the stream about every
    // second.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttLink::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttLink::onMessage);
    const auto check = [&](int rc, const std::string& what) {
        if (rc == MOSQ_ERR_SUCCESS) return;
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        throw std::runtime_error(what + ": " + reasonOf(rc));
    };
    if (!settings_.username.empty() || settings_.password)
        check(mosquitto_username_pw_set(
                  mosq_, settings_.username.empty() ? nullptr : settings_.username.c_str(),
                  settings_.password ? settings_.password->c_str() : nullptr),
              "can't set the MQTT credentials");
    if (!settings_.willTopic.empty())
        check(mosquitto_will_set(mosq_, settings_.willTopic.c_str(),
                                 static_cast<int>(settings_.willPayload.size()),
                                 settings_.willPayload.data(), 1, true),
              "can't set the last will");
    if (settings_.url.tls) {
        const bool ownCa = !settings_.caFile.empty();
        check(mosquitto_tls_set(mosq_, ownCa ? settings_.caFile.c_str() : nullptr,
                                ownCa ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr),
              ownCa ? "can't use the CA file " + settings_.caFile
                    : std::string("can't use the system's CA certificates"));
    }
}

MqttLink::~MqttLink() {
    stop(std::chrono::milliseconds(0));
    if (mosq_) mosquitto_destroy(mosq_);
}

void MqttLink::start() {
    thread_ = std::thread([this] { run(); });
}

void MqttLink::addSubscription(const std::string& filter, int qos) {
    subscriptions_.emplace_back(filter, qos);
}

void MqttLink::stop(std::chrono::milliseconds drain) {
    if (!thread_.joinable()) return;
    const auto until = std::chrono::steady_clock::now() + drain;
    if (connected_.load()) {
        while (mosquitto_want_write(mosq_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The DISCONNECT keeps the broker from publishing the will; the
        // connection thread sees it written and the connection end.
        leaving_ = true;
        if (mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
            while (connected_.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int MqttLink::publish(const std::string& topic, const void* data, std::size_t size, int qos,
                      bool retain) {
    int mid = -1;
    const int rc =
        mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(size), data, qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

std::string MqttLink::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

bool MqttLink::wantWrite() {
    return mosquitto_want_write(mosq_);
}

bool MqttLink::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void MqttLink::run() {
    const std::string& where = settings_.url.text;
    bool first = true;
    while (!stopping_.load()) {
        const int rc = first
                           ? mosquitto_connect_async(mosq_, settings_.url.host.c_str(),
                                                     settings_.url.port, settings_.keepaliveSeconds)
                           : mosquitto_reconnect_async(mosq_);
        first = false;
        int loopRc = rc;
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!stopping_.load()) {
                loopRc = mosquitto_loop(mosq_, 100, 1);
                if (loopRc != MOSQ_ERR_SUCCESS) break;
            }
        }
        if (stopping_.load()) break;
        if (leaving_.load()) {
            pause(std::chrono::hours(24 * 365));
            break;
        }
        const std::string why = reasonOf(loopRc);
        if (connected_.exchange(false)) {
            say("Lost the broker at " + where + " (" + why + "); reconnecting in " +
                seconds(delay_) + ".");
        } else if (!refusedFinal_) {
            say("Can't connect to the broker at " + where + " (" + why + "); trying again in " +
                seconds(delay_) + ".");
        }
        if (events_.disconnected) events_.disconnected(why);
        if (refusedFinal_) {
            pause(std::chrono::hours(24 * 365));
            break;
        }
        if (!pause(delay_)) break;
        delay_ = std::min(delay_ * 2, settings_.reconnectMax);
    }
    connected_ = false;
}

void MqttLink::onConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (rc != 0) {
        std::string reason = mosquitto_connack_string(rc);
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        // 4: bad user name or password, 5: not authorised. Trying again
        // with the same credentials would only hammer the broker.
        if (rc == 4 || rc == 5) {
            link->refusedFinal_ = true;
            {
                std::lock_guard lock(link->mutex_);
                link->refusal_ = "the broker at " + link->settings_.url.text +
                                 " refused the connection: " + reason +
                                 " (check --username and the password)";
            }
            link->say("The broker at " + link->settings_.url.text +
                      " refused the connection: " + reason + ".");
        } else {
            link->say("The broker at " + link->settings_.url.text +
                      " refused the connection: " + reason + "; trying again.");
        }
        return;
    }
    link->delay_ = link->settings_.reconnectMin;
    for (const auto& [filter, qos] : link->subscriptions_)
        mosquitto_subscribe(link->mosq_, nullptr, filter.c_str(), qos);
    // The callback learns the new connection before connected() says so:
    // whoever publishes once connected() is true sees the new epoch.
    ++link->epoch_;
    if (link->events_.connected) link->events_.connected(link->epoch_);
    link->connected_ = true;
    link->say(std::string(link->epoch_ == 1 ? "Connected" : "Connected again") +
              " to the broker at " + link->settings_.url.text + ".");
}

void MqttLink::onDisconnect(mosquitto*, void* self, int) {
    // A loss is reported by run() with the loop's reason; only the end that
    // stop() asked for is noted here, so stop() knows the DISCONNECT is out.
    auto* link = static_cast<MqttLink*>(self);
    if (link->leaving_.load()) link->connected_ = false;
}

void MqttLink::onPublish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<MqttLink*>(self);
    if (link->events_.published) link->events_.published(mid);
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* link = static_cast<MqttLink*>(self);
    if (!link->events_.message || !m->topic) return;
    link->events_.message(
        m->topic, std::string(static_cast<const char*>(m->payload),
                              static_cast<std::size_t>(m->payloadlen > 0 ? m->payloadlen : 0)));
}

}  // namespace bridge
