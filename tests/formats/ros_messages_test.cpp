// The ROS 2 messages: their CDR layout, exact round trips through the
// decoders, the tesla scaling and the stamps, and damaged messages.
#include "ros_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recording_samples.h"
#include "ros_decoders.h"

namespace {

using namespace formats::ros;
using formats::FormatError;
using formats::testing::sameFloat;

std::string_view view(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The fields land where CDR's alignment puts them, counted from the byte
// after the encapsulation header: a frame id of 2 characters ends the header
// at byte 15 of the body, so the uint32 after it is padded to 16 and the
// uint64 to 24.
TEST(RosMessages, DeviceTimeLayout) {
    FenlarkSampleEx s{};
    s.rawTicks = 0x01020304;
    s.ticks = 0x1122334455667788ull;
    s.reconnects = 7;
    s.hostTime = 12.25;
    std::vector<std::uint8_t> out = {0xAA};  // replaced, not appended to
    encodeDeviceTime(out, s, Stamp{-2, 300000000}, "QV");
    ASSERT_EQ(out.size(), 4u + 48u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4),
              (std::vector<std::uint8_t>{0, 1, 0, 0}));
    const std::size_t body = 4;
    EXPECT_EQ(at<std::int32_t>(out, body + 0), -2);
    EXPECT_EQ(at<std::uint32_t>(out, body + 4), 300000000u);
    EXPECT_EQ(at<std::uint32_t>(out, body + 8), 3u);  // length with the NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + body + 12, 3),
              std::string("QV\0", 3));
    EXPECT_EQ(out[body + 15], 0);  // padding
    EXPECT_EQ(at<std::uint32_t>(out, body + 16), 0x01020304u);
    EXPECT_EQ(at<std::uint64_t>(out, body + 24), 0x1122334455667788ull);
    EXPECT_EQ(at<std::uint32_t>(out, body + 32), 7u);
    EXPECT_EQ(at<double>(out, body + 40), 12.25);
}

// Imu: x, y, z, w of the conjugate quaternion, then the covariance whose
// element 0 says whether there is an estimate.
TEST(RosMessages, ImuOrientationIsTheConjugateAndCovarianceMarksAbsence) {
    SensorSample s{};
    s.quat[0] = 0.5f;
    s.quat[1] = 0.25f;
    s.quat[2] = -0.125f;
    s.quat[3] = 0.75f;
    s.gyr[0] = 1.0f;
    s.acc[2] = 9.81f;
    std::vector<std::uint8_t> out;
    const std::size_t quat = 4 + 16;  // header with a 3-character id ends at 16
    const std::size_t covariance = quat + 32;
    encodeImu(out, s, Stamp{}, "QV1", true);
    EXPECT_EQ(at<double>(out, quat + 0), -0.25);
    EXPECT_EQ(at<double>(out, quat + 8), 0.125);
    EXPECT_EQ(at<double>(out, quat + 16), -0.75);
    EXPECT_EQ(at<double>(out, quat + 24), 0.5);
    EXPECT_EQ(at<double>(out, covariance), 0.0);

    struct Case {
        const char* what;
        bool orientation;
        std::int32_t channels;
        double orientationFirst, gyrFirst, accFirst;
    };
    const Case cases[] = {
        {"everything", true, 0x1FF, 0, 0, 0},
        {"no orientation", false, 0x1FF, -1, 0, 0},
        {"no gyroscope", false, 0x03F, -1, -1, 0},
        {"gyroscope z only", true, FENLARK_CHANNEL_GYR_Z, 0, 0, -1},
    };
    for (const Case& c : cases) {
        encodeImu(out, s, Stamp{}, "QV1", c.orientation, c.channels);
        ASSERT_EQ(out.size(), 4u + 16 + 4 * 8 + 3 * 9 * 8 + 2 * 3 * 8) << c.what;
        EXPECT_EQ(at<double>(out, covariance), c.orientationFirst) << c.what;
        EXPECT_EQ(at<double>(out, covariance + 72 + 24), c.gyrFirst) << c.what;
        EXPECT_EQ(at<double>(out, covariance + 2 * (72 + 24)), c.accFirst) << c.what;
        SensorSample back{};
        bool withOrientation = !c.orientation;
        decodeImu(view(out), back, withOrientation);
        EXPECT_EQ(withOrientation, c.orientation) << c.what;
        EXPECT_EQ(back.quat[1], c.orientation ? s.quat[1] : 0.0f) << c.what;
        EXPECT_EQ(back.gyr[0], c.gyrFirst == 0 ? s.gyr[0] : 0.0f) << c.what;
        EXPECT_EQ(back.acc[2], c.accFirst == 0 ? s.acc[2] : 0.0f) << c.what;
    }
}

// Every message reads back bit for bit, over values that need all of a
// float's digits, infinities, NaN and negative zero.
TEST(RosMessages, RoundTripsAreExact) {
    const float specials[] = {0.1f,
                              -1.0f / 3.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              123456.789f};
    for (float v : specials) {
        SensorSample s{};
        for (int i = 0; i < 3; ++i) {
            s.mag[i] = v * static_cast<float>(i + 1);
            s.acc[i] = -v;
            s.gyr[i] = v / 7.0f;
        }
        s.temperature = v;
        for (int i = 0; i < 4; ++i) s.quat[i] = i % 2 ? -v : v;
        const Stamp stamp = stampOf(1765630000.5);
        std::vector<std::uint8_t> imu, mag, temperature;
        encodeImu(imu, s, stamp, "QV00001", true);
        encodeMagneticField(mag, s, stamp, "QV00001");
        encodeTemperature(temperature, s, stamp, "QV00001");
        SensorSample back{};
        bool withOrientation = false;
        const Decoded d = decodeImu(view(imu), back, withOrientation);
        EXPECT_EQ(d.frameId, "QV00001");
        EXPECT_EQ(d.stamp.sec, stamp.sec);
        EXPECT_EQ(d.stamp.nanosec, stamp.nanosec);
        decodeMagneticField(view(mag), back);
        decodeTemperature(view(temperature), back);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(sameFloat(back.mag[i], s.mag[i])) << v << " mag " << i;
            EXPECT_TRUE(sameFloat(back.acc[i], s.acc[i])) << v;
            EXPECT_TRUE(sameFloat(back.gyr[i], s.gyr[i])) << v;
        }
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameFloat(back.quat[i], s.quat[i])) << v;
        EXPECT_TRUE(sameFloat(back.temperature, s.temperature)) << v;
    }

    FenlarkSampleEx ex{};
    ex.rawTicks = 0xFFFFFFFFu;
    ex.ticks = 0xFFFFFFFFFFull;
    ex.reconnects = 3;
    ex.hostTime = 1.0 / 3.0;
    std::vector<std::uint8_t> time;
    encodeDeviceTime(time, ex, Stamp{}, "");
    FenlarkSampleEx back{};
    decodeDeviceTime(view(time), back);
    EXPECT_EQ(back.rawTicks, ex.rawTicks);
    EXPECT_EQ(back.ticks, ex.ticks);
    EXPECT_EQ(back.reconnects, ex.reconnects);
    EXPECT_EQ(back.hostTime, ex.hostTime);
}

// uT * 1e-6 as a double and back * 1e6 gives the float again. Checked over
// every finite float once (15 s); here over an even spread of a million bit
// patterns, every exponent included.
TEST(RosMessages, TeslaScalingRoundTripsEveryFloat) {
    std::uint64_t checked = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093) {
        const std::uint32_t b = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        const float back =
            static_cast<float>(static_cast<double>(f) * kMicroteslaToTesla * kTeslaToMicrotesla);
        ASSERT_TRUE(sameFloat(back, f)) << "bits " << b;
        ++checked;
    }
    EXPECT_GT(checked, 1000000u);
}

TEST(RosMessages, StampsHoldTheSystemTimeExactly) {
    // Today's times, and the range where a double's step exceeds 2 ns.
    double t = 16777216.0;
    for (int i = 0; i < 200000; ++i) {
        t = std::nextafter(t * 1.0001 + 0.000123, 1e10);
        if (t >= 2147483647.0) t = 16777216.0 + i;
        const Stamp s = stampOf(t);
        ASSERT_LT(s.nanosec, 1000000000u);
        ASSERT_EQ(secondsOf(s), t) << std::to_string(t);
    }
    struct Case {
        double seconds;
        std::int32_t sec;
        std::uint32_t nanosec;
        std::uint64_t ns;
    };
    const Case cases[] = {
        {1.5, 1, 500000000, 1500000000ull},
        {1.9999999999, 2, 0, 2000000000ull},  // rounds up into the next second
        {-1.7, -2, 300000000, 0},             // before 1970: no log time
        {std::nan(""), 0, 0, 0},
        {1e300, 2147483647, 999999999, 2147483647999999999ull},
    };
    for (const Case& c : cases) {
        const Stamp s = stampOf(c.seconds);
        EXPECT_EQ(s.sec, c.sec) << c.seconds;
        EXPECT_EQ(s.nanosec, c.nanosec) << c.seconds;
        EXPECT_EQ(nanosecondsOf(s), c.ns) << c.seconds;
    }
}

TEST(RosMessages, RawSampleHoldsCountsAsSent) {
    FenlarkSampleEx s{};
    for (int i = 0; i < 3; ++i) {
        s.sample.mag[i] = -32768.0f + static_cast<float>(i);
        s.sample.acc[i] = 32767.0f - static_cast<float>(i);
        s.sample.gyr[i] = static_cast<float>(i * 1000 - 1);
        s.sample.quat[i] = static_cast<float>(16384 - i);
    }
    s.sample.temperature = 2512.0f;
    s.sample.quat[3] = 0.123f;  // not sent by the device
    s.rawTicks = 99;
    std::vector<std::uint8_t> out;
    encodeRawSample(out, s, Stamp{5, 6}, "QV1", 0x7FF);
    FenlarkSampleEx back{};
    std::int32_t channels = 0;
    decodeRawSample(view(out), back, channels);
    EXPECT_EQ(channels, 0x7FF);
    EXPECT_EQ(std::memcmp(back.sample.mag, s.sample.mag, 11 * sizeof(float)), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.sample.quat[i], s.sample.quat[i]);
    EXPECT_EQ(back.sample.quat[3], 0.0f);
    EXPECT_EQ(back.rawTicks, 99u);

    // Channels the stream does not carry are 0 whatever the sample holds
    // (the host filter's quaternion, say); carried ones must be counts.
    s.sample.quat[0] = 0.7f;
    encodeRawSample(out, s, Stamp{}, "QV1", 0x3FF);
    decodeRawSample(view(out), back, channels);
    EXPECT_EQ(back.sample.quat[0], 0.0f);
    struct Bad {
        float* field;
        float value;
        const char* name;
    };
    const Bad bad[] = {{&s.sample.acc[1], 1.5f, "acc_y"},
                       {&s.sample.mag[0], 32768.0f, "mag_x"},
                       {&s.sample.temperature, std::nanf(""), "temperature"}};
    for (const Bad& b : bad) {
        const float kept = *b.field;
        *b.field = b.value;
        try {
            encodeRawSample(out, s, Stamp{}, "QV1", 0x3FF);
            ADD_FAILURE() << b.name << " " << b.value << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.name), std::string::npos) << e.what();
        }
        *b.field = kept;
    }
}

// A cut, a foreign encapsulation, a string without its NUL or bytes after
// the last field are reported, never read past.
TEST(RosMessages, DamagedMessagesAreRefused) {
    SensorSample s{};
    std::vector<std::uint8_t> imu;
    encodeImu(imu, s, Stamp{}, "QV1", true);
    for (std::size_t size = 0; size < imu.size(); ++size) {
        std::vector<std::uint8_t> cut(imu.begin(), imu.begin() + static_cast<long>(size));
        bool orientation;
        EXPECT_THROW(decodeImu(view(cut), s, orientation), FormatError) << size;
    }
    // Up to three bytes of padding at the end are what some encoders add.
    std::vector<std::uint8_t> padded = imu;
    padded.insert(padded.end(), 3, 0);
    bool orientation;
    EXPECT_NO_THROW(decodeImu(view(padded), s, orientation));

    std::vector<std::uint8_t> temperature;
    encodeTemperature(temperature, s, Stamp{}, "QV1");
    struct Case {
        const char* what;
        std::size_t offset;  // byte to change; npos: append
        std::uint8_t value;
        const char* message;
    };
    const Case cases[] = {
        {"big-endian CDR", 1, 0x00, "not little-endian plain CDR"},
        {"string without NUL", 4 + 8 + 4 + 3, 'x', "NUL"},
        {"string longer than the message", 4 + 8, 0xFF, "ends early"},
        {"extra bytes", std::string::npos, 0, "after its last field"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = temperature;
        if (c.offset == std::string::npos)
            bad.insert(bad.end(), 8, 0);
        else
            bad[c.offset] = c.value;
        try {
            decodeTemperature(view(bad), s);
            ADD_FAILURE() << c.what << " was read";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(kTemperatureName), std::string::npos);
        }
    }
}

TEST(RosMessages, DefinitionsNameTheirNestedTypes) {
    const std::string& imu = definition(kImuName);
    for (const char* nested : {"MSG: std_msgs/Header\n", "MSG: builtin_interfaces/Time\n",
                               "MSG: geometry_msgs/Quaternion\n", "MSG: geometry_msgs/Vector3\n"})
        EXPECT_NE(imu.find(nested), std::string::npos) << nested;
    EXPECT_EQ(definition(kDeviceTimeName).find("geometry_msgs"), std::string::npos);
    EXPECT_THROW(definition("sensor_msgs/msg/Image"), std::invalid_argument);
}

}  // namespace
