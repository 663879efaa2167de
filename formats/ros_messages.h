// The ROS 2 messages of a recording, encoded as CDR (little-endian, with its
// four-byte encapsulation header), and their definition texts as the
// "ros2msg" schema encoding stores them: the message's own text, then each
// nested type's after a line of '=' and "MSG: package/Name".
// Shared by the MCAP recording and the network bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane.h"

namespace formats::ros {

// FENLARK_CHANNEL_* masks: accelerometer and gyroscope; every sensor
// reading but the orientation.
constexpr std::int32_t kMotionChannels = 0x1F8;
constexpr std::int32_t kSensorChannels = 0x3FF;

// Magnetic field: the sample's uT times this is the message's tesla, and
// back by multiplying with kTeslaToMicrotesla. Both products are rounded
// once, and a float goes there and back to itself (checked over every
// finite float).
constexpr double kMicroteslaToTesla = 1e-6;
constexpr double kTeslaToMicrotesla = 1e6;

// Schema names and their definition texts.
extern const char* const kImuName;            // sensor_msgs/msg/Imu
extern const char* const kMagneticFieldName;  // sensor_msgs/msg/MagneticField
extern const char* const kTemperatureName;    // sensor_msgs/msg/Temperature
extern const char* const kRawSampleName;      // quorvane_msgs/msg/RawSample
extern const char* const kDeviceTimeName;     // quorvane_msgs/msg/DeviceTime
// The definition of one of the names above; throws std::invalid_argument for
// another.
const std::string& definition(const std::string& schemaName);

// builtin_interfaces/Time of a time in seconds since 1970.
struct Stamp {
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
};
// To the nearest nanosecond, clamped to what Stamp holds (a NaN gives 0).
Stamp stampOf(double seconds);
// Back to seconds. Gives stampOf's argument exactly from 2^24 s (July 1970)
// on, where a double's step is more than 2 ns.
double secondsOf(const Stamp& stamp);
// Nanoseconds since 1970, as MCAP's log times count; 0 before 1970.
std::uint64_t nanosecondsOf(const Stamp& stamp);

// Each encoder replaces out's contents with the message's bytes. frameId is
// the header's frame_id (the tracker id). Values are SI: acc m/s^2, gyr
// rad/s, mag uT in the sample and tesla in the message, temperature deg C.
// Imu: orientation is the sensor's orientation in the world frame, as ROS
// has it: the conjugate of the sample's Q_SW (an exact sign change, so it
// reads back bit for bit), when withOrientation; else zero with
// orientation_covariance[0] = -1. Angular velocity and linear acceleration
// likewise when channels (FENLARK_CHANNEL_* bits) has none of their axes.
// Other covariances unknown (0). Values travel as float64, which holds
// every float exactly.
void encodeImu(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
               const std::string& frameId, bool withOrientation,
               std::int32_t channels = kMotionChannels);
void encodeMagneticField(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
                         const std::string& frameId);
void encodeTemperature(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
                       const std::string& frameId);
// RAW counts as integers, exactly as sent, with the device clock as sent.
// Every reading the device sends in RAW mode is a 16-bit count, the
// orientation's w, x, y included; channels (FENLARK_CHANNEL_* bits) names
// those the stream carries, the others are written as 0. Throws
// std::invalid_argument when a carried value is not a 16-bit count (a
// stream that is not RAW).
void encodeRawSample(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s, const Stamp& stamp,
                     const std::string& frameId, std::int32_t channels = kSensorChannels);
// The device clock of a sample: raw ticks, ticks counted on, reconnects and
// the host monotonic time.
void encodeDeviceTime(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s, const Stamp& stamp,
                      const std::string& frameId);

}  // namespace formats::ros
