// Packets made from readings, and a connected protocol object on a scripted
// port, for the tests of the packet screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_io.h"
#include "fenlark_imu.h"
#include "packet_decoder.h"
#include "sensor_config.h"

namespace Quorvane::testing {

// One packet of `config` from the readings in channel-bit order: ten sensor
// values, then three orientation elements (only the set channels are sent).
inline Bytes encode(const SensorConfig& config, uint32_t timestamp, const float (&reading)[13]) {
    Bytes b{'A'};
    const auto put = [&b](const void* p, size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        b.insert(b.end(), c, c + n);
    };
    put(&timestamp, 4);
    for (int i = 0; i < 13; ++i) {
        const bool sent = i < 10 ? (config.channels >> i) & 1 : (config.channels >> 10) & 1;
        if (!sent) continue;
        if (config.raw) {
            const auto v = static_cast<int16_t>(reading[i]);
            put(&v, 2);
        } else {
            put(&reading[i], 4);
        }
    }
    b.push_back('Z');
    return b;
}

inline void noSleep(int) {}

// A connected protocol object on a scripted port, without wall-clock pauses.
class Screen : public ::testing::Test {
  protected:
    void SetUp() override {
        setSleepFunction(noSleep);
        io.open("/dev/fake", 115200);
        io.responder = [this](const Bytes& frame) {
            if (frame.size() == 2 && frame[1] == 'I')
                io.feed(std::string("\0I", 2) + "Fenlark v1.0 #SCREEN\r\n    ");
            else if (frame.size() > 1)
                io.feed(Bytes{0x00});
        };
        imu = std::make_unique<FenlarkIMU>(&io);
    }
    void TearDown() override {
        imu.reset();
        setSleepFunction(nullptr);
    }

    // Sets the configuration and starts a stream with nothing received yet.
    void stream(const SensorConfig& config) {
        imu->setConfig(config);
        imu->startStreaming();
        io.incoming.clear();
    }

    // Reads until the fed bytes are used up; returns the samples.
    std::vector<SensorSample> readAll() {
        std::vector<SensorSample> out;
        for (;;) {
            SensorSample s{};
            try {
                imu->readPacket(&s);
                out.push_back(s);
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) == "FenlarkIMU: Not enough data" && io.incoming.empty())
                    return out;
            }
        }
    }

    FakeIO io;
    std::unique_ptr<FenlarkIMU> imu;
};

}  // namespace Quorvane::testing
