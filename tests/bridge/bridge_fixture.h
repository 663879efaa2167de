// Simulated trackers whose streams are logged as sent, a bridge over them in
// this process, and what a subscriber got, decoded: for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"
#include "broker.h"
#include "payload.h"
#include "sent_log.h"
#include "subscriber.h"
#include "tracker_open.h"
#include "tracker_sim.h"

namespace bridgetest {

using Quorvane::testing::SentLog;

// Configuration bytes of the simulated device: channel mask, float
// packets, frequency, magnetometer divider 3.
inline sim::ConfigBytes configBytes(unsigned channels, unsigned frequency) {
    return {static_cast<std::uint8_t>(channels),  static_cast<std::uint8_t>(channels >> 8),  0x04,
            static_cast<std::uint8_t>(frequency), static_cast<std::uint8_t>(frequency >> 8), 3};
}

// The line carries 10472.7 bytes/s; a float packet of the ten sensor
// channels is 46 bytes: 227 Hz is as fast as it goes.
constexpr unsigned kLineLimit = 227;

struct SimTracker {
    SimTracker(const std::string& id, std::uint64_t seed, unsigned channels, unsigned frequency)
        : id(id), frequency(frequency) {
        sim::Options o;
        log = Quorvane::testing::loggedOptions(o, id, seed);
        device = std::make_unique<sim::TrackerSim>(o);
        device->setConfigBytes(configBytes(channels, frequency));
    }
    std::string id;
    unsigned frequency;
    std::shared_ptr<SentLog> log;
    std::unique_ptr<sim::TrackerSim> device;
};

// A bridge over the trackers on these ports, started. The password and user
// are the test broker's unless the settings say otherwise.
inline std::unique_ptr<bridge::Bridge> startBridge(bridge::BridgeSettings settings,
                                                   const std::vector<std::string>& ports) {
    bridge::OpenChoice choice;
    choice.ports = ports;
    choice.host = settings.host;
    choice.queue = settings.queueCapacity;
    choice.batch = settings.batch;
    auto b = std::make_unique<bridge::Bridge>(settings, bridge::openTrackers(choice));
    b->start();
    return b;
}

inline bridge::BridgeSettings settingsFor(const std::string& url, const std::string& caFile = "") {
    bridge::BridgeSettings s;
    s.link.url = bridge::parseBrokerUrl(url);
    s.link.username = kUser;
    s.link.password = kPassword;
    s.link.caFile = caFile;
    s.host = "test host";
    s.log = [](const std::string&) {};
    return s;
}

// A tracker's samples as a subscriber got them: each seq of a run once, in
// the order of arrival, which must be the order of seq within a run (a
// bridge started again counts from 0 anew); repeats (sent again after a
// reconnect) and samples that came after a later one counted apart.
struct Received {
    std::vector<bridge::BridgeSample> samples;
    std::size_t runs = 0;  // the bridge's runs heard, in turn
    std::size_t repeats = 0;
    std::size_t outOfOrder = 0;
    std::size_t undecodable = 0;
};

inline Received received(const Subscriber& sub, const std::string& topic) {
    Received r;
    std::size_t runStart = 0;  // the current run's first sample
    for (const std::string& m : sub.messages(topic)) {
        const auto decoded = bridge::decodeJsonSamples(m);
        if (!decoded) {
            ++r.undecodable;
            continue;
        }
        for (const bridge::BridgeSample& s : *decoded) {
            if (r.samples.empty() || s.run != r.samples.back().run) {
                runStart = r.samples.size();
                ++r.runs;
                r.samples.push_back(s);
                continue;
            }
            if (s.seq > r.samples.back().seq) {
                r.samples.push_back(s);
                continue;
            }
            const bool seen = std::binary_search(
                r.samples.begin() + static_cast<std::ptrdiff_t>(runStart), r.samples.end(), s,
                [](const bridge::BridgeSample& a, const bridge::BridgeSample& b) {
                    return a.seq < b.seq;
                });
            ++(seen ? r.repeats : r.outOfOrder);
        }
    }
    return r;
}

// The device clock of the newest sample the subscriber got on topic.
inline std::optional<std::uint32_t> newestClock(const Subscriber& sub, const std::string& topic) {
    const auto m = sub.last(topic);
    if (!m) return std::nullopt;
    const auto decoded = bridge::decodeJsonSamples(*m);
    if (!decoded || decoded->empty()) return std::nullopt;
    return decoded->back().ex.rawTicks;
}

// Waits until the subscriber has the sample of the packet the tracker wrote
// last when this is called: everything sent until now has had its chance.
inline bool caughtUp(const Subscriber& sub, const std::string& topic, const SimTracker& t) {
    const auto written = t.device->lastPacketWritten();
    if (!written) return false;
    const std::uint32_t target = written->timestamp;
    return eventually([&] {
        const auto got = newestClock(sub, topic);
        return got && static_cast<std::int32_t>(*got - target) >= 0;
    });
}

// Every sample is one the simulator sent, with its values, and none between
// the first and the last is missing but those the simulator skipped (a
// full transmitter FIFO): the device clock steps along the grid of
// floor(k * 10000 / frequency) ticks.
inline void expectAsSent(const std::vector<bridge::BridgeSample>& got, const SimTracker& t) {
    ASSERT_FALSE(got.empty()) << t.id;
    std::uint64_t missing = 0;
    const std::uint32_t least = 10000 / t.frequency;
    const std::uint32_t most = (10000 + t.frequency - 1) / t.frequency;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const FenlarkSampleEx& s = got[i].ex;
        const auto sent = t.log->at(s.rawTicks);
        ASSERT_TRUE(sent.has_value()) << t.id << " sample " << i << ": no packet at " << s.rawTicks;
        const SensorSample& e = sent->sample;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(s.sample.mag[k], e.mag[k]) << t.id << " sample " << i;
            ASSERT_EQ(s.sample.acc[k], e.acc[k]) << t.id << " sample " << i;
            ASSERT_EQ(s.sample.gyr[k], e.gyr[k]) << t.id << " sample " << i;
            if (sent->channels & FENLARK_CHANNEL_QUATERNION) {
                ASSERT_EQ(s.sample.quat[k], e.quat[k]) << t.id << " sample " << i;
            }
        }
        ASSERT_EQ(s.sample.temperature, e.temperature) << t.id << " sample " << i;
        if (i == 0) continue;
        const std::uint32_t step = s.rawTicks - got[i - 1].ex.rawTicks;
        ASSERT_GE(step, least) << t.id << " sample " << i;
        // Grid points skipped: whole periods beyond the one expected.
        if (step > most) missing += (step + least / 2) / least - 1;
        ASSERT_GT(s.systemTime, got[i - 1].ex.systemTime) << t.id << " sample " << i;
    }
    EXPECT_LE(missing, t.device->skippedSamples()) << t.id << ": samples lost on the way";
}

}  // namespace bridgetest
