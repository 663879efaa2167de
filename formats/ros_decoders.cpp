/*
 * Decodes the CDR messages that ros_messages encodes back into samples, reading fields through
 * cdr::Reader in the encoders' order. Each decoder reads the header, then its fields, then calls
 * finish(). finish() throws FormatError if the reader faulted or if four or more bytes are left
 * over. Most decoders write the sample only after that check; decodeDeviceTime stores fields as it
 * reads them.
 */
#include "ros_decoders.h"

#include <string>

#include "cdr.h"

namespace formats::ros {
namespace {

Decoded getHeader(cdr::Reader& r) {
    Decoded d;
    d.stamp.sec = r.get<std::int32_t>();
    d.stamp.nanosec = r.get<std::uint32_t>();
    d.frameId = r.getString();
    return d;
}

void getVector(cdr::Reader& r, double* v) {
    for (int i = 0; i < 3; ++i) v[i] = r.get<double>();
}

// Element 0 of a covariance matrix; the other eight are skipped.
double getCovariance(cdr::Reader& r) {
    // Reads all nine doubles so that the reader ends up positioned at the next field.
    const double first = r.get<double>();
    for (int i = 1; i < 9; ++i) r.get<double>();
    return first;
}

// Throws for a message that failed to read or has more bytes left over than
// the padding to four bytes some encoders add.
void finish(const cdr::Reader& r, std::string_view data, const char* name) {
    if (!r.ok())
        throw FormatError(std::string(name) + " message of " + std::to_string(data.size()) +
                          " bytes: " + r.fault());
    // Two leftover bytes pass as padding; four or more mean the message holds more than its
    // schema.
    if (data.size() - r.position() >= 4)
        throw FormatError(std::string(name) + " message of " + std::to_string(data.size()) +
                          " bytes: " + std::to_string(data.size() - r.position()) +
                          " bytes after its last field");
}

void setVector(float* out, const double* v, bool present) {
    for (int i = 0; i < 3; ++i) out[i] = present ? static_cast<float>(v[i]) : 0.0f;
}

}  // namespace

Decoded decodeImu(std::string_view data, SensorSample& s, bool& withOrientation) {
    cdr::Reader r(data);
    const Decoded d = getHeader(r);
    double q[4];  // x, y, z, w
    for (double& v : q) v = r.get<double>();
    // The encoder writes -1 here when it has no estimate, so only that exact value marks the
    // orientation as absent.
    const bool orientation = getCovariance(r) != -1.0;
    double gyr[3], acc[3];
    getVector(r, gyr);
    const bool hasGyr = getCovariance(r) != -1.0;
    getVector(r, acc);
    const bool hasAcc = getCovariance(r) != -1.0;
    finish(r, data, kImuName);

    withOrientation = orientation;
    if (orientation) {
        // The message order is x, y, z, w, and the sample puts w first. Negating x, y and z undoes
        // the encoder's conjugation exactly.
        s.quat[0] = static_cast<float>(q[3]);
        for (int i = 0; i < 3; ++i) s.quat[1 + i] = static_cast<float>(-q[i]);
    } else {
        for (float& v : s.quat) v = 0.0f;
    }
    setVector(s.gyr, gyr, hasGyr);
    setVector(s.acc, acc, hasAcc);
    return d;
}

Decoded decodeMagneticField(std::string_view data, SensorSample& s) {
    cdr::Reader r(data);
    const Decoded d = getHeader(r);
    double field[3];
    getVector(r, field);
    getCovariance(r);
    finish(r, data, kMagneticFieldName);
    // Converts the message's tesla back to the sample's uT.
    for (int i = 0; i < 3; ++i) s.mag[i] = static_cast<float>(field[i] * kTeslaToMicrotesla);
    return d;
}

Decoded decodeTemperature(std::string_view data, SensorSample& s) {
    cdr::Reader r(data);
    const Decoded d = getHeader(r);
    const double temperature = r.get<double>();
    r.get<double>();  // variance
    finish(r, data, kTemperatureName);
    s.temperature = static_cast<float>(temperature);
    return d;
}

Decoded decodeRawSample(std::string_view data, FenlarkSampleEx& s, std::int32_t& channels) {
    cdr::Reader r(data);
    const Decoded d = getHeader(r);
    const std::uint16_t mask = r.get<std::uint16_t>();
    std::int16_t counts[10];
    for (std::int16_t& v : counts) v = r.get<std::int16_t>();
    std::int16_t quat[3];
    for (std::int16_t& v : quat) v = r.get<std::int16_t>();
    const std::uint32_t ticks = r.get<std::uint32_t>();
    finish(r, data, kRawSampleName);

    // The mask is passed on unchecked; readings of channels it lacks arrive as the encoder's
    // zeros.
    channels = mask;
    // Same order as the encoder: magnetometer, accelerometer, gyroscope, then temperature.
    float* values[10] = {&s.sample.mag[0], &s.sample.mag[1],     &s.sample.mag[2], &s.sample.acc[0],
                         &s.sample.acc[1], &s.sample.acc[2],     &s.sample.gyr[0], &s.sample.gyr[1],
                         &s.sample.gyr[2], &s.sample.temperature};
    for (int i = 0; i < 10; ++i) *values[i] = static_cast<float>(counts[i]);
    for (int i = 0; i < 3; ++i) s.sample.quat[i] = static_cast<float>(quat[i]);
    // RawSample carries only three orientation counts, so the fourth slot is cleared.
    s.sample.quat[3] = 0.0f;
    s.rawTicks = ticks;
    return d;
}

Decoded decodeDeviceTime(std::string_view data, FenlarkSampleEx& s) {
    cdr::Reader r(data);
    const Decoded d = getHeader(r);
    // Stored before finish() checks the message, so a rejected message can leave these fields
    // partly set.
    s.rawTicks = r.get<std::uint32_t>();
    s.ticks = r.get<std::uint64_t>();
    s.reconnects = r.get<std::uint32_t>();
    s.hostTime = r.get<double>();
    finish(r, data, kDeviceTimeName);
    return d;
}

}  // namespace formats::ros
