// The command line of tracker_record.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording.h"

namespace Recorder {

// A wrong command line: the message says what is wrong (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The configuration asked for; what is not given stays as the tracker holds it.
struct ConfigChoice {
    std::optional<std::int32_t> channels;  // FENLARK_CHANNEL_* mask, 1..0x7FF
    std::optional<std::uint16_t> rate;     // Hz, 1..2047
    std::optional<bool> raw;               // true: RAW counts, false: calibrated floats
    std::optional<int> profile;            // host filter profile, 0 standard, 1 robust
};

struct Options {
    bool help = false;
    std::vector<std::string> ports;  // --port, in the order given
    std::vector<std::string> ids;    // --id, in the order given
    ConfigChoice config;
    std::string output;  // -o FILE
    formats::Format format = formats::Format::Auto;
    double duration = 0;  // seconds; 0: until SIGINT or SIGTERM
    bool quiet = false;   // no progress line
    // --mqtt: the trackers that tracker_bridge publishes to this broker
    // (mqtt:// or mqtts://) instead of those on this machine's ports.
    std::string mqtt;
    std::string topic = "quorvane/#";  // --topic: the bridges' topics
    std::string username;
    std::string passwordFile;  // the password's first line; else QUORVANE_MQTT_PASSWORD
    std::string caFile;
};

// Parses args (without the program name). Throws UsageError. A missing
// output is an error unless --help is given.
Options parseOptions(const std::vector<std::string>& args);

// The most samples a second the serial line (115200 baud, 8N2: 10472.7
// bytes/s) carries for a packet of these channels in this mode: 227.7 for the
// ten sensor channels as floats, 402.8 as RAW counts.
double lineLimit(std::int32_t channels, bool raw);

extern const char kUsage[];

}  // namespace Recorder
