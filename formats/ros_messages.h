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

// Schema names and their definition texts.
extern const char* const kImuName;            // sensor_msgs/msg/Imu
extern const char* const kMagneticFieldName;  // sensor_msgs/msg/MagneticField
extern const char* const kTemperatureName;    // sensor_msgs/msg/Temperature
extern const char* const kRawSampleName;      // quorvane_msgs/msg/RawSample
extern const char* const kDeviceTimeName;     // quorvane_msgs/msg/DeviceTime
const std::string& definition(const std::string& schemaName);

// builtin_interfaces/Time of a time in seconds since 1970.
struct Stamp {
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
};
Stamp stampOf(double seconds);

// Each encoder replaces out's contents with the message's bytes. frameId is
// the header's frame_id (the tracker id). Values are SI: acc m/s^2, gyr
// rad/s, mag uT in the sample and tesla in the message, temperature deg C.
// Imu: orientation is the sensor's orientation in the world frame, as ROS
// has it: the conjugate of the sample's Q_SW (an exact sign change, so it
// reads back bit for bit), when withOrientation; else zero with
// orientation_covariance[0] = -1. Other covariances unknown (0).
void encodeImu(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
               const std::string& frameId, bool withOrientation);
void encodeMagneticField(std::vector<std::uint8_t>& out, const SensorSample& s,
                         const Stamp& stamp, const std::string& frameId);
void encodeTemperature(std::vector<std::uint8_t>& out, const SensorSample& s,
                       const Stamp& stamp, const std::string& frameId);
// RAW counts as integers, exactly as sent, with the device clock.
void encodeRawSample(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s,
                     const Stamp& stamp, const std::string& frameId);
// The device clock of a sample: raw ticks, ticks counted on, reconnects and
// the host monotonic time.
void encodeDeviceTime(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s,
                      const Stamp& stamp, const std::string& frameId);

}  // namespace formats::ros
