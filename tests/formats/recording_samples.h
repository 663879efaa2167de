// Samples and tracker descriptions for the recording tests, and the
// comparison of a sample read back with the one written.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "recording.h"

namespace formats::testing {

// Channel masks of the streams the tests record.
constexpr std::int32_t kAllSensors = 0x3FF;
constexpr std::int32_t kWithQuaternion = 0x7FF;

inline TrackerMeta trackerMeta(const std::string& id, std::int32_t channels, bool raw,
                               bool hostOrientation = false) {
    TrackerMeta meta;
    meta.id = id;
    meta.port = "/dev/ttyACM" + id.substr(id.size() - 1);
    meta.firmware = "3.7";
    meta.hasConfig = true;
    meta.config.channels = channels;
    meta.config.magDivider = 3;
    meta.config.frequency = raw ? 400 : 227;
    meta.config.autoStart = 1;
    meta.config.raw = raw ? 1 : 0;
    meta.hasCalibration = true;
    float* c = meta.calibration.AR;
    for (std::size_t i = 0; i < sizeof(CalibrationData) / sizeof(float); ++i)
        c[i] = 1.0f / static_cast<float>(3 + i) - 0.1f * static_cast<float>(i % 5);
    meta.filterProfile = hostOrientation ? 1 : -1;
    meta.hostOrientation = hostOrientation;
    return meta;
}

// Sample n of a stream: values that need every digit (thirds, tiny and
// large magnitudes, negative zero), RAW counts over the whole 16-bit range,
// times as the library gives them (a system time of today).
inline FenlarkSampleEx sampleOf(std::uint64_t n, const TrackerMeta& meta) {
    FenlarkSampleEx s{};
    const std::int32_t channels = meta.hasConfig ? meta.config.channels : kAllSensors;
    const bool raw = isRaw(meta);
    const float k = static_cast<float>(n);
    auto value = [&](int bit, float f) {
        if (!(channels & (1 << bit))) return 0.0f;
        if (raw)
            return static_cast<float>(static_cast<std::int16_t>((n * 7919 + bit * 4099) ^ 0x8000));
        return f;
    };
    for (int i = 0; i < 3; ++i) {
        s.sample.mag[i] = value(i, 48.123456f / (k + 3.0f) - static_cast<float>(i) * 17.5f);
        s.sample.acc[i] = value(3 + i, 9.80665f / (k + 1.0f + static_cast<float>(i)) - 1e-7f);
        s.sample.gyr[i] = value(6 + i, i == 2 ? -0.0f : std::ldexp(1.0f + k / 3.0f, -20 + 9 * i));
    }
    s.sample.temperature = value(9, 25.0f + k / 7.0f);
    if (raw && (channels & FENLARK_CHANNEL_QUATERNION)) {
        for (int i = 0; i < 3; ++i)
            s.sample.quat[i] = static_cast<float>(static_cast<std::int16_t>(16384 - n * 3 - i));
    } else if (hasOrientation(meta) && !raw) {
        const float a = 0.001f * k;
        s.sample.quat[0] = std::cos(a);
        s.sample.quat[1] = std::sin(a) / 3.0f;
        s.sample.quat[2] = -std::sin(a) / 7.0f;
        s.sample.quat[3] = std::sin(a) * 0.9f;
    }
    // A wrap of the device clock early on, and a reconnect half way.
    s.ticks = 0xFFFFF000ull + 44 * n + (n >= 50 ? 20000 : 0);
    s.rawTicks =
        n >= 50 ? static_cast<std::uint32_t>(44 * (n - 50)) : static_cast<std::uint32_t>(s.ticks);
    s.reconnects = n >= 50 ? 1 : 0;
    s.sample.timestamp = static_cast<std::uint32_t>(s.ticks);
    s.hostTime = 1234.5678901 + static_cast<double>(n) * 0.0044 + 1e-9 / 3;
    s.systemTime = 1765630000.123456789 + static_cast<double>(n) * 0.0044;
    return s;
}

// Equal bit for bit; two NaNs count as equal.
inline bool sameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Checks that `read` holds what `written` held of every field a recording
// keeps: all of them but arrivalTime (the quaternion only with an
// orientation).
inline void expectSameSample(const FenlarkSampleEx& written, const FenlarkSampleEx& read,
                             const TrackerMeta& meta, const std::string& where) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sameFloat(written.sample.mag[i], read.sample.mag[i])) << where << " mag " << i;
        EXPECT_TRUE(sameFloat(written.sample.acc[i], read.sample.acc[i])) << where << " acc " << i;
        EXPECT_TRUE(sameFloat(written.sample.gyr[i], read.sample.gyr[i])) << where << " gyr " << i;
    }
    EXPECT_TRUE(sameFloat(written.sample.temperature, read.sample.temperature)) << where;
    if (hasOrientation(meta)) {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(sameFloat(written.sample.quat[i], read.sample.quat[i]))
                << where << " quat " << i << ": " << written.sample.quat[i] << " vs "
                << read.sample.quat[i];
    }
    EXPECT_EQ(written.sample.timestamp, read.sample.timestamp) << where;
    EXPECT_EQ(written.rawTicks, read.rawTicks) << where;
    EXPECT_EQ(written.ticks, read.ticks) << where;
    EXPECT_EQ(written.reconnects, read.reconnects) << where;
    EXPECT_EQ(written.hostTime, read.hostTime) << where;
    EXPECT_EQ(written.systemTime, read.systemTime) << where;
}

inline void expectSameMeta(const TrackerMeta& a, const TrackerMeta& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.firmware, b.firmware);
    EXPECT_EQ(a.hasConfig, b.hasConfig);
    EXPECT_EQ(a.config.channels, b.config.channels);
    EXPECT_EQ(a.config.frequency, b.config.frequency);
    EXPECT_EQ(a.config.magDivider, b.config.magDivider);
    EXPECT_EQ(a.config.raw, b.config.raw);
    EXPECT_EQ(a.config.ascii, b.config.ascii);
    EXPECT_EQ(a.config.autoStart, b.config.autoStart);
    EXPECT_EQ(a.hasCalibration, b.hasCalibration);
    EXPECT_EQ(std::memcmp(&a.calibration, &b.calibration, sizeof a.calibration), 0);
    EXPECT_EQ(a.filterProfile, b.filterProfile);
    EXPECT_EQ(a.hostOrientation, b.hostOrientation);
}

// A fresh folder for one test's files, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/quorvane_recording_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made) path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace formats::testing
