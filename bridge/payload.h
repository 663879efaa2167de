// What the bridge publishes, byte for byte, and the decoding of its sample
// messages for the subscribers of this project (the recorder, the tests).
//
// Samples, JSON (the default): one object per sample,
//   {"run":2718281828,"seq":17,"ticks":123456,"raw_ticks":123456,
//    "reconnects":0,"time":1765630000.1234567,"host_time":8123.4567,
//    "acc":[x,y,z],"gyr":[x,y,z],"mag":[x,y,z],"quat":[w,x,y,z],
//    "temperature":24.5}
// run names the bridge's run (the process, from its start to its end): a
// number from 1 to 4294967295 drawn at random when it starts, also in the
// config message, so that a subscriber tells a bridge started again, whose
// seq starts again at 0, from samples sent again after a reconnect (0: a
// bridge from before runs were named). seq counts the samples the bridge
// took from this tracker in this run (0, 1, 2, ...; a sample it had to drop
// leaves a gap), ticks the device
// clock (100 us) counted on across wraps and reconnects, raw_ticks the
// clock as the tracker sent it, time the host-mapped instant the tracker
// took the sample on the bridge host's system clock (s since 1970),
// host_time the same instant on its monotonic clock (s). Values as the
// library gives them: acc m/s^2, gyr rad/s, mag uT, temperature deg C,
// quat the orientation Q_SW (w, x, y, z). Floats are written with 9
// significant digits and times with 17, so they read back bit for bit.
// With a batch of N (N > 1) the message is a JSON array of N such objects,
// oldest first (fewer when the stream pauses or the bridge ends).
//
// Samples, CDR: one sensor_msgs/msg/Imu per message (formats/ros_messages.h),
// the header stamped with the host-mapped system time, frame_id the tracker id.
// The message has no room for seq or run: a subscriber drops a repeat by its
// stamp, which goes on rising when the bridge is started again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane.h"

namespace bridge {

// One sample as the bridge took it.
struct BridgeSample {
    std::uint32_t run = 0;  // the bridge's run; 0: not named
    std::uint64_t seq = 0;
    FenlarkSampleEx ex{};
};

enum class PayloadFormat { Json, Cdr };

// Replaces out with the message of samples[0..count) (count 1 for CDR; for
// JSON a single object when batch is false, an array otherwise). frameId is
// the tracker id; withOrientation false (RAW mode) leaves the Imu message's
// orientation unknown.
void encodeSamples(std::vector<std::uint8_t>& out, PayloadFormat format,
                   const BridgeSample* samples, std::size_t count, bool batch,
                   const std::string& frameId, bool withOrientation);

// The samples of a JSON sample message (an object or an array of them), in
// order; nothing when the text is not one (the reason in *error when not null).
// Fields that are missing stay 0.
std::optional<std::vector<BridgeSample>> decodeJsonSamples(const std::string& text,
                                                           std::string* error = nullptr);

// A tracker's state as its status message names it.
enum class TrackerState { Online, Stalled, Reconnecting, Gone, Stopped, Offline };
const char* stateName(TrackerState state);

// {"state":"online","samples":N,"dropped":D,"reconnects":R}: samples taken
// so far (the next seq), dropped those of them that will never be published.
std::string statusJson(TrackerState state, std::uint64_t samples, std::uint64_t dropped,
                       std::uint32_t reconnects);

// A run id for a bridge that starts: random, never 0. Mixes the system's
// random source with the clock, in case the former repeats itself.
std::uint32_t newRunId();

// The bridge's own status: {"state":"online","trackers":N,"ignored_commands":C};
// its last will is {"state":"offline"}.
std::string bridgeStatusJson(bool online, std::size_t trackers, std::uint64_t ignoredCommands);

// What a tracker's retained config message says (see configJson).
struct TrackerDescription {
    std::string id;
    std::string port;
    std::string host;      // the host name of the bridge, unescaped
    std::string firmware;  // "MAJOR.MINOR"; empty when unknown
    SensorConfig config{};
    bool hasCalibration = false;
    CalibrationData calibration{};
    int filterProfile = -1;
    int boresight = 0;
    int jitterReduction = 0;
    std::string payload;  // "json" or "cdr"
    int batch = 1;
    std::uint32_t run = 0;  // the bridge's run, as in its samples; 0: not named
};
std::string configJson(const TrackerDescription& d);
// What configJson wrote; nothing when the text is not a config message (the
// reason in *error when not null). Fields that are missing keep their
// defaults; so does a calibration given only in part (hasCalibration false).
std::optional<TrackerDescription> decodeConfigJson(const std::string& text,
                                                   std::string* error = nullptr);

// A remote command on a tracker's command topic, as text:
//   "boresight heading" | "boresight object" | "boresight alignment"
//   "boresight off" | "start" | "stop"
// (surrounding white space ignored). Anything else is not a command.
struct Command {
    enum class Kind { Boresight, BoresightOff, Start, Stop } kind;
    int mode = 0;  // fenlarkBoresight's mode for Boresight
};
std::optional<Command> parseCommand(const std::string& payload);

}  // namespace bridge
