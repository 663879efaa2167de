// Reading back the messages of ros_messages.h, for this project's own
// readers (the recording reader, the simulator's replay). Each decoder takes
// a whole message as its encoder writes it and fills the fields of the
// sample it carries; the others keep their values.
//
// A message that is not what its schema says (cut short, not little-endian
// CDR, a string without its NUL) throws FormatError with what is wrong; the
// caller adds the file and where.
#pragma once

#include <cstdint>
#include <string_view>

#include "mcap.h"
#include "quorvane.h"
#include "ros_messages.h"

namespace formats::ros {

// What the decoders read besides the values.
struct Decoded {
    Stamp stamp;
    std::string_view frameId;  // points into the message's bytes
};

// Imu: quat is the conjugate of the message's orientation (back to Q_SW);
// orientation, angular velocity and linear acceleration are taken only when
// their covariance's element 0 is not -1 (otherwise they are set to 0).
// withOrientation tells which way the orientation went.
Decoded decodeImu(std::string_view data, SensorSample& s, bool& withOrientation);
// MagneticField: mag in uT.
Decoded decodeMagneticField(std::string_view data, SensorSample& s);
Decoded decodeTemperature(std::string_view data, SensorSample& s);
// RawSample: the counts as floats, as the library hands them out in RAW
// mode (quat[3] is 0: the device sends w, x, y); rawTicks. channels gets the
// message's channel mask.
Decoded decodeRawSample(std::string_view data, FenlarkSampleEx& s, std::int32_t& channels);
// DeviceTime: rawTicks, ticks, reconnects, hostTime.
Decoded decodeDeviceTime(std::string_view data, FenlarkSampleEx& s);

}  // namespace formats::ros
