// The simulator's own sensor stream (motion, physics, chips, calibration
// record) as a packet source that keeps what it sent: each packet's values
// decoded from its bytes as they went on the wire, by timestamp. Tests
// compare a recording with it value for value.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "chip_model.h"
#include "packet_source.h"
#include "packet_writer.h"
#include "sensor_stream.h"
#include "tracker_sim.h"

namespace Quorvane::testing {

// One packet as sent: the fields of SensorSample its channels fill (mag,
// acc, gyr, temperature; quat w, x, y with the orientation channel), the
// rest 0. RAW values are the int16 counts as floats, as the library hands
// them out.
struct SentSample {
    SensorSample sample{};
    unsigned channels = 0;
};

class SentLog : public sim::PacketSource {
  public:
    SentLog(const sim::Options& o)
        : clockStart_(o.clockStart),
          stream_(o.motion, o.environment, o.clockStart, ""),
          record_(sim::factoryCalibration(sim::ChipModel::unit())) {}

    void appendPacket(const sim::ConfigBytes& config, std::uint32_t deviceClock,
                      std::vector<std::uint8_t>& out) override {
        const sim::StreamConfig stream = sim::StreamConfig::from(config);
        const std::size_t start = out.size();
        stream_.measure(static_cast<std::uint32_t>(deviceClock - clockStart_), stream, record_,
                        out);
        SentSample sent;
        sent.channels = stream.channels;
        const std::uint8_t* p = out.data() + start + 1;
        std::memcpy(&sent.sample.timestamp, p, 4);
        p += 4;
        const auto value = [&] {
            float v;
            if (stream.raw) {
                std::int16_t count;
                std::memcpy(&count, p, 2);
                v = count;
                p += 2;
            } else {
                std::memcpy(&v, p, 4);
                p += 4;
            }
            return v;
        };
        // Channel bit i is the float at byte 4 + 4 i of the record.
        auto* record = reinterpret_cast<unsigned char*>(&sent.sample);
        for (int bit = 0; bit < 10; ++bit) {
            if (!(stream.channels & (1u << bit))) continue;
            const float v = value();
            std::memcpy(record + offsetof(SensorSample, mag) + 4 * bit, &v, 4);
        }
        if (stream.channels & FENLARK_CHANNEL_QUATERNION)
            for (int i = 0; i < 3; ++i) sent.sample.quat[i] = value();
        std::lock_guard lock(mutex_);
        sent_[sent.sample.timestamp] = sent;
    }

    // The packet that carried timestamp, if this source made one.
    std::optional<SentSample> at(std::uint32_t timestamp) const {
        std::lock_guard lock(mutex_);
        const auto it = sent_.find(timestamp);
        if (it == sent_.end()) return std::nullopt;
        return it->second;
    }

  private:
    const std::uint32_t clockStart_;
    sim::SensorStream stream_;  // the serving thread's only
    const CalibrationData record_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, SentSample> sent_;
};

// Options for a simulated tracker with this id and motion seed whose stream
// is logged by the returned source.
inline std::shared_ptr<SentLog> loggedOptions(sim::Options& o, const std::string& id,
                                              std::uint64_t seed) {
    o.identity = {id, 1, 4};
    o.motion.seed = seed;
    o.environment.noiseSeed = seed;
    auto log = std::make_shared<SentLog>(o);
    o.packetSource = log;
    return log;
}

}  // namespace Quorvane::testing
