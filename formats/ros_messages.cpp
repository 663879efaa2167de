/*
 * Encodes samples into the CDR bodies of five ROS 2 message types and builds the ros2msg
 * definition text for each schema name. makeDefinitions() joins a message's own text with one
 * separator-headed section per nested type it uses. definition() serves these texts from a map
 * built on its first call. Each encoder opens a cdr::Writer on out, writes the std_msgs/Header
 * through putHeader, and then writes the fields in schema order, with putCovariance marking each
 * estimate as unknown or absent. stampOf, secondsOf and nanosecondsOf convert between double
 * seconds, the Time stamp and MCAP nanoseconds.
 */
#include "ros_messages.h"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "cdr.h"

namespace formats::ros {

// These strings are the definition map's keys and the names the decoders put in their errors.
const char* const kImuName = "sensor_msgs/msg/Imu";
const char* const kMagneticFieldName = "sensor_msgs/msg/MagneticField";
const char* const kTemperatureName = "sensor_msgs/msg/Temperature";
const char* const kRawSampleName = "quorvane_msgs/msg/RawSample";
const char* const kDeviceTimeName = "quorvane_msgs/msg/DeviceTime";

namespace {

// The standard messages' field lists as ROS 2 defines them, with their
// comments. A nested type's section is named without "/msg/", as rosbag2
// names them.
const char* const kTimeText =
    "# This message communicates ROS Time defined here:\n"
    "# https://design.ros2.org/articles/clock_and_time.html\n"
    "\n"
    "# The seconds component, valid over all int32 values.\n"
    "int32 sec\n"
    "\n"
    "# The nanoseconds component, valid in the range [0, 1e9), to be added to the seconds "
    "component.\n"
    "# e.g.\n"
    "# The time -1.7 seconds is represented as {sec: -2, nanosec: 3e8}\n"
    "# The time 1.7 seconds is represented as {sec: 1, nanosec: 7e8}\n"
    "uint32 nanosec\n";

const char* const kHeaderText =
    "# Standard metadata for higher-level stamped data types.\n"
    "# This is generally used to communicate timestamped data\n"
    "# in a particular coordinate frame.\n"
    "\n"
    "# Two-integer timestamp that is expressed as seconds and nanoseconds.\n"
    "builtin_interfaces/Time stamp\n"
    "\n"
    "# Transform frame with which this data is associated.\n"
    "string frame_id\n";

const char* const kQuaternionText =
    "# This represents an orientation in free space in quaternion form.\n"
    "\n"
    "float64 x 0\n"
    "float64 y 0\n"
    "float64 z 0\n"
    "float64 w 1\n";

const char* const kVector3Text =
    "# This represents a vector in free space.\n"
    "\n"
    "# This is semantically different than a point.\n"
    "# A vector is always anchored at the origin.\n"
    "# When a transform is applied to a vector, only the rotational component is applied.\n"
    "\n"
    "float64 x\n"
    "float64 y\n"
    "float64 z\n";

const char* const kImuText =
    "# This is a message to hold data from an IMU (Inertial Measurement Unit)\n"
    "#\n"
    "# Accelerations should be in m/s^2 (not in g's), and rotational velocity should be in "
    "rad/sec\n"
    "#\n"
    "# If the covariance of the measurement is known, it should be filled in (if all you know is "
    "the\n"
    "# variance of each measurement, e.g. from the datasheet, just put those along the "
    "diagonal)\n"
    "# A covariance matrix of all zeros will be interpreted as \"covariance unknown\", and to use "
    "the\n"
    "# data a covariance will have to be assumed or gotten from some other source\n"
    "#\n"
    "# If you have no estimate for one of the data elements (e.g. your IMU doesn't produce an\n"
    "# orientation estimate), please set element 0 of the associated covariance matrix to -1\n"
    "# If you are interpreting this message, please check for a value of -1 in the first "
    "element of each\n"
    "# covariance matrix, and disregard the associated estimate.\n"
    "\n"
    "std_msgs/Header header\n"
    "\n"
    "geometry_msgs/Quaternion orientation\n"
    "float64[9] orientation_covariance # Row major about x, y, z axes\n"
    "\n"
    "geometry_msgs/Vector3 angular_velocity\n"
    "float64[9] angular_velocity_covariance # Row major about x, y, z axes\n"
    "\n"
    "geometry_msgs/Vector3 linear_acceleration\n"
    "float64[9] linear_acceleration_covariance # Row major x, y z\n";

const char* const kMagneticFieldText =
    "# Measurement of the Magnetic Field vector at a specific location.\n"
    "#\n"
    "# If the covariance of the measurement is known, it should be filled in.\n"
    "# If all you know is the variance of each measurement, e.g. from the datasheet,\n"
    "# just put those along the diagonal.\n"
    "# A covariance matrix of all zeros will be interpreted as \"covariance unknown\",\n"
    "# and to use the data a covariance will have to be assumed or gotten from some\n"
    "# other source.\n"
    "\n"
    "std_msgs/Header header               # timestamp is the time the\n"
    "                                     # field was measured\n"
    "                                     # frame_id is the location and orientation\n"
    "                                     # of the field measurement\n"
    "\n"
    "geometry_msgs/Vector3 magnetic_field # x, y, and z components of the\n"
    "                                     # field vector in Tesla\n"
    "                                     # If your sensor does not output 3 axes,\n"
    "                                     # put NaNs in the components not reported.\n"
    "\n"
    "float64[9] magnetic_field_covariance # Row major about x, y, z axes\n"
    "                                     # 0 is interpreted as variance unknown\n";

const char* const kTemperatureText =
    "# Single temperature reading.\n"
    "\n"
    "std_msgs/Header header # timestamp is the time the temperature was measured\n"
    "                       # frame_id is the location of the temperature reading\n"
    "\n"
    "float64 temperature    # Measurement of the Temperature in Degrees Celsius.\n"
    "\n"
    "float64 variance       # 0 is interpreted as variance unknown.\n";

const char* const kRawSampleText =
    "# One sample of a tracker in RAW mode: the readings as the device sent them,\n"
    "# 16-bit counts, not SI units (the calibration record in the recording's\n"
    "# metadata turns them into units).\n"
    "\n"
    "std_msgs/Header header # stamp: the host-mapped time the tracker took the sample\n"
    "\n"
    "# The readings present, as channel mask bits: 0..2 magnetometer x, y, z,\n"
    "# 3..5 accelerometer x, y, z, 6..8 gyroscope x, y, z, 9 temperature,\n"
    "# 10 orientation. The readings of the other channels are 0.\n"
    "uint16 channels\n"
    "\n"
    "int16[3] magnetic_field\n"
    "int16[3] linear_acceleration\n"
    "int16[3] angular_velocity\n"
    "int16 temperature      # 100 counts per degree Celsius\n"
    "int16[3] orientation   # w, x, y of the quaternion Q_SW (world into sensor), 16384 counts "
    "per unit\n"
    "\n"
    "uint32 device_ticks    # the device clock as sent: 100 us, wrapping at 2^32\n";

const char* const kDeviceTimeText =
    "# The device clock of one tracker sample, and the host's view of it.\n"
    "\n"
    "std_msgs/Header header # stamp: the same instant on the host's system clock\n"
    "\n"
    "# The device clock as the tracker sent it: 100 us ticks, wrapping at 2^32\n"
    "# and starting over at 0 when the tracker loses power.\n"
    "uint32 raw_ticks\n"
    "\n"
    "# Ticks counted on across wraps and reconnects.\n"
    "uint64 ticks\n"
    "\n"
    "# Reconnects of the stream before this sample.\n"
    "uint32 reconnects\n"
    "\n"
    "# The host's monotonic clock (seconds) when the tracker took the sample.\n"
    "float64 host_time\n";

const std::string kSeparator =
    "================================================================================\n";

// For example, section("std_msgs/Header", kHeaderText) gives the separator line, then "MSG:
// std_msgs/Header", then the header's field list.
std::string section(const char* name, const char* text) {
    return kSeparator + "MSG: " + name + "\n" + text;
}

// Each entry names every nested type the message reaches, with Time reached through Header. Imu
// also needs Quaternion and Vector3, MagneticField needs only Vector3, and the rest need only
// Header and Time.
std::map<std::string, std::string> makeDefinitions() {
    const std::string header = section("std_msgs/Header", kHeaderText);
    const std::string time = section("builtin_interfaces/Time", kTimeText);
    const std::string quaternion = section("geometry_msgs/Quaternion", kQuaternionText);
    const std::string vector3 = section("geometry_msgs/Vector3", kVector3Text);
    return {
        {kImuName, kImuText + header + time + quaternion + vector3},
        {kMagneticFieldName, kMagneticFieldText + header + time + vector3},
        {kTemperatureName, kTemperatureText + header + time},
        {kRawSampleName, kRawSampleText + header + time},
        {kDeviceTimeName, kDeviceTimeText + header + time},
    };
}

void putHeader(cdr::Writer& w, const Stamp& stamp, const std::string& frameId) {
    // Field order of std_msgs/Header is stamp sec, stamp nanosec, then frame_id; getHeader in the
    // decoders reads the same order.
    w.put(stamp.sec);
    w.put(stamp.nanosec);
    w.putString(frameId);
}

void putVector(cdr::Writer& w, const float* v) {
    // Floats widen to double without loss, so the decoders' narrowing gives back the same values.
    for (int i = 0; i < 3; ++i) w.put(static_cast<double>(v[i]));
}

// A covariance matrix: unknown (all 0), or "no estimate" (element 0 is -1).
void putCovariance(cdr::Writer& w, bool estimated) {
    // A 0 means covariance unknown, which decodeImu reads as present. A -1 in element 0 is the "no
    // estimate" marker it tests for.
    w.put(estimated ? 0.0 : -1.0);
    for (int i = 1; i < 9; ++i) w.put(0.0);
}

bool anyOf(std::int32_t channels, std::int32_t mask) {
    return (channels & mask) != 0;
}

// Returns 0 for a channel the stream does not carry, whatever the value. A carried value must be a
// whole number from -32768 to 32767. NaN fails every comparison and so throws, as do 1.5 and
// 40000.
std::int16_t count(float value, bool carried, const char* what) {
    if (!carried) return 0;
    if (!(value >= std::numeric_limits<std::int16_t>::min() &&
          value <= std::numeric_limits<std::int16_t>::max() && value == std::nearbyint(value)))
        throw std::invalid_argument(std::string("RAW sample: ") + what + " " +
                                    std::to_string(value) + " is not a 16-bit count");
    // The check above makes this cast exact.
    return static_cast<std::int16_t>(value);
}

}  // namespace

const std::string& definition(const std::string& schemaName) {
    // A function-local static: it is built on the first call, its initialization is thread-safe in
    // C++11, and the returned reference stays valid for the program's life.
    static const std::map<std::string, std::string> definitions = makeDefinitions();
    const auto it = definitions.find(schemaName);
    // An unknown name throws rather than returning an empty definition.
    if (it == definitions.end())
        throw std::invalid_argument("no message definition for '" + schemaName + "'");
    return it->second;
}

Stamp stampOf(double seconds) {
    Stamp stamp;
    // The negated test also catches NaN, which compares false with everything, and returns the
    // default 0, 0.
    if (!(seconds >= std::numeric_limits<std::int32_t>::min())) return stamp;  // NaN, too early
    // Times at or past the int32 limit clamp to its last nanosecond.
    if (seconds >= std::numeric_limits<std::int32_t>::max()) {
        stamp.sec = std::numeric_limits<std::int32_t>::max();
        stamp.nanosec = 999999999;
        return stamp;
    }
    // Using floor rather than truncation keeps nanosec positive before 1970. For -1.7, whole is -2
    // and nanos is 300000000, the {sec: -2, nanosec: 3e8} of the Time definition.
    const double whole = std::floor(seconds);
    // seconds - whole is exact: both lie within a factor of two of each
    // other or whole is 0.
    double nanos = std::nearbyint((seconds - whole) * 1e9);
    double sec = whole;
    // Rounding can reach a full second: 5.9999999999 gives nanos of 1e9, stored as sec 6 and
    // nanosec 0.
    if (nanos >= 1e9) {
        nanos -= 1e9;
        sec += 1;
    }
    if (sec > std::numeric_limits<std::int32_t>::max()) return stampOf(sec);
    stamp.sec = static_cast<std::int32_t>(sec);
    stamp.nanosec = static_cast<std::uint32_t>(nanos);
    return stamp;
}

double secondsOf(const Stamp& stamp) {
    // A plain sum in double: sec 1 with nanosec 250000000 gives 1.25.
    return static_cast<double>(stamp.sec) + static_cast<double>(stamp.nanosec) * 1e-9;
}

std::uint64_t nanosecondsOf(const Stamp& stamp) {
    // Negative seconds give 0, since MCAP's unsigned log time cannot go before 1970. The largest
    // sec, 2^31 - 1, times 1e9 still fits in 64 bits.
    if (stamp.sec < 0) return 0;
    return static_cast<std::uint64_t>(stamp.sec) * 1000000000u + stamp.nanosec;
}

void encodeImu(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
               const std::string& frameId, bool withOrientation, std::int32_t channels) {
    cdr::Writer w(out);
    putHeader(w, stamp, frameId);
    // geometry_msgs/Quaternion is x, y, z, w; the conjugate of Q_SW is Q_WS.
    const float* q = s.quat;
    if (withOrientation) {
        w.put(-static_cast<double>(q[1]));
        w.put(-static_cast<double>(q[2]));
        w.put(-static_cast<double>(q[3]));
        w.put(static_cast<double>(q[0]));
    } else {
        // With no orientation, all four values are zeros, flagged by orientation_covariance[0] =
        // -1 in the next call.
        for (int i = 0; i < 4; ++i) w.put(0.0);
    }
    putCovariance(w, withOrientation);
    // Any one axis bit is enough to send all three axes of that sensor; the axes without a bit
    // carry whatever the sample holds.
    const bool gyr =
        anyOf(channels, FENLARK_CHANNEL_GYR_X | FENLARK_CHANNEL_GYR_Y | FENLARK_CHANNEL_GYR_Z);
    const bool acc =
        anyOf(channels, FENLARK_CHANNEL_ACC_X | FENLARK_CHANNEL_ACC_Y | FENLARK_CHANNEL_ACC_Z);
    // Zeros replace the values of a sensor the stream lacks, so its sample fields never reach the
    // message.
    const float zero[3] = {0, 0, 0};
    putVector(w, gyr ? s.gyr : zero);
    putCovariance(w, gyr);
    putVector(w, acc ? s.acc : zero);
    putCovariance(w, acc);
}

void encodeMagneticField(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
                         const std::string& frameId) {
    cdr::Writer w(out);
    putHeader(w, stamp, frameId);
    // Converts uT to tesla: 50 uT becomes 5e-5 T.
    for (int i = 0; i < 3; ++i) w.put(static_cast<double>(s.mag[i]) * kMicroteslaToTesla);
    // Always written as present with unknown covariance; this encoder takes no channel mask.
    putCovariance(w, true);
}

void encodeTemperature(std::vector<std::uint8_t>& out, const SensorSample& s, const Stamp& stamp,
                       const std::string& frameId) {
    cdr::Writer w(out);
    putHeader(w, stamp, frameId);
    w.put(static_cast<double>(s.temperature));
    w.put(0.0);  // variance unknown
}

void encodeRawSample(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s, const Stamp& stamp,
                     const std::string& frameId, std::int32_t channels) {
    static const char* const kNames[10] = {"mag_x", "mag_y", "mag_z", "acc_x", "acc_y",
                                           "acc_z", "gyr_x", "gyr_y", "gyr_z", "temperature"};
    // Index i here is channel-mask bit i: 0 to 2 magnetometer, 3 to 5 accelerometer, 6 to 8
    // gyroscope, 9 temperature, matching the RawSample definition.
    const float* values[10] = {&s.sample.mag[0],     &s.sample.mag[1], &s.sample.mag[2],
                               &s.sample.acc[0],     &s.sample.acc[1], &s.sample.acc[2],
                               &s.sample.gyr[0],     &s.sample.gyr[1], &s.sample.gyr[2],
                               &s.sample.temperature};
    std::int16_t counts[10];
    // Every value is checked before the writer is opened, so an invalid sample throws before any
    // byte is encoded.
    for (int bit = 0; bit < 10; ++bit)
        counts[bit] = count(*values[bit], anyOf(channels, 1 << bit), kNames[bit]);
    const bool orientation = anyOf(channels, FENLARK_CHANNEL_QUATERNION);
    static const char* const kQuatNames[3] = {"quat_w", "quat_x", "quat_y"};
    std::int16_t quat[3];
    // Orientation counts travel as w, x, y; quat[3] is not sent.
    for (int i = 0; i < 3; ++i) quat[i] = count(s.sample.quat[i], orientation, kQuatNames[i]);

    out.reserve(64 + frameId.size());
    cdr::Writer w(out);
    putHeader(w, stamp, frameId);
    // Keeps bits 0 to 10, the channels the definition names, so the mask fits its uint16 field.
    w.put(static_cast<std::uint16_t>(channels & 0x7FF));
    // mag, then acc, then gyr: the device's channel order is the message's.
    for (int i = 0; i < 9; ++i) w.put(counts[i]);
    w.put(counts[9]);
    for (std::int16_t v : quat) w.put(v);
    // This is the raw 32-bit device clock, not the unwrapped ticks; encodeDeviceTime carries both.
    w.put(s.rawTicks);
}

void encodeDeviceTime(std::vector<std::uint8_t>& out, const FenlarkSampleEx& s, const Stamp& stamp,
                      const std::string& frameId) {
    cdr::Writer w(out);
    putHeader(w, stamp, frameId);
    // The field order must match decodeDeviceTime's reads: raw_ticks, ticks, reconnects,
    // host_time.
    w.put(s.rawTicks);
    w.put(s.ticks);
    w.put(s.reconnects);
    w.put(s.hostTime);
}

}  // namespace formats::ros
