/*
 * Turns tracker_record's argument list into an Options value and computes how many samples a
 * second the serial line can carry. Arguments walks the list once. Each option is matched either
 * alone, taking the next argument as its value, or as "name=VALUE". Per-option checks throw
 * UsageError as soon as they fail. Once every argument is read, parseOptions checks which options
 * may go together and resolves the output format. lineLimit is used by record_command.cpp to warn
 * before samples are lost.
 */
#include "record_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Recorder {

// Printed by runCommand for --help. The 227 and about 400 samples a second it quotes are what
// lineLimit gives for the ten sensor channels as floats and as RAW counts.
const char kUsage[] =
    R"(usage: tracker_record -o FILE [--port PATH]... [--id ID]... [--channels MASK]
                      [--rate HZ] [--raw | --float] [--profile standard|robust]
                      [--format mcap|csv] [--duration S] [--quiet]
       tracker_record -o FILE --mqtt URL [--topic FILTER] [--username NAME]
                      [--password-file FILE] [--cafile FILE] [--format mcap|csv]
                      [--duration S] [--quiet]
       tracker_record --help

Records the samples of motion trackers to a file as they arrive: every tracker
found, or those named by --port and --id, each on its own handle and read by
its own thread. Recording ends on Ctrl-C (SIGINT) or SIGTERM, or after
--duration; then one line per tracker says how many samples it recorded, the
gaps in its device clock (samples missing), the rate that arrived, how often
it was reconnected and the file written. A tracker that is unplugged is looked
for until it comes back; the time it was away is a gap in the recording.

Options:
  -o, --output FILE        the recording; its extension .mcap or .csv chooses
                           the format unless --format does
  --format mcap|csv        the format, whatever the extension of FILE
  --port PATH              record the tracker on this serial port (repeatable)
  --id ID                  record the tracker with this identification
                           (repeatable)
  --channels MASK          channel mask, decimal or 0x hexadecimal: bits 0-2
                           magnetometer, 3-5 accelerometer, 6-8 gyroscope, 9
                           temperature, 10 the device's orientation
  --rate HZ                samples a second, 1 to 2047
  --raw                    RAW mode: the sensors' 16-bit readings, as counts
  --float                  calibrated values in SI units (m/s^2, rad/s, uT)
  --profile standard|robust
                           the host orientation filter, used when the tracker
                           sends no orientation of its own
  --mqtt URL               record the trackers that tracker_bridge publishes to
                           this broker (mqtt://HOST[:PORT], mqtts:// for TLS),
                           of every host, each with the times its bridge sent
  --topic FILTER           the bridges' topics (default quorvane/#)
  --username NAME          the user name for the broker
  --password-file FILE     the password for the broker: the file's first line
  --cafile FILE            CA certificates of an mqtts:// broker
  --duration S             stop after S seconds (default: at SIGINT or SIGTERM)
  -q, --quiet              no progress line
  -h, --help               show this text and exit

Without --channels, --rate, --raw, --float and --profile each tracker records
in the configuration it holds; options given change only what they name. The
line carries at most 227 samples a second with the ten sensor channels as
floats and about 400 as RAW counts; a higher rate loses samples (a warning
says so).

Formats:
  MCAP: one file for all trackers, ROS 2 messages in CDR as ros2 bag play,
  Foxglove and PlotJuggler read them: per tracker ID, /ID/imu/data
  (sensor_msgs/msg/Imu with orientation; /ID/imu/data_raw without),
  /ID/imu/mag (sensor_msgs/msg/MagneticField, tesla), /ID/temperature
  (sensor_msgs/msg/Temperature), and the device clock as sent on
  /ID/device_time (quorvane_msgs/msg/DeviceTime); in RAW mode the counts go to
  /ID/raw (quorvane_msgs/msg/RawSample) instead. Stamps are the host time at
  which the tracker took the sample. Configuration and calibration are
  metadata.
  CSV: one file per tracker (with several: FILE without .csv, then _ID.csv),
  the columns orientation_replay reads, then the device clock and the host
  times; configuration and calibration in a sidecar, FILE.meta.
Data reach the disk at least once a second: a crash or a full disk loses at
most the last second, and a write error ends the recording with a message,
keeping what was written.

Progress: while recording, on a terminal, standard error shows the samples of
each tracker and the time elapsed on one line.

With --mqtt, each tracker is recorded from the moment its bridge's config
message comes, at the start or whenever a bridge starts later (in CSV each
tracker has its own file, FILE without .csv, then _ID.csv); samples that come
before that message are held, the newest 256 per tracker. Each bridge's
samples keep its host's mapped times, so trackers of several machines line up
as well as NTP or PTP keeps their clocks together. A sample a bridge sends
again after a reconnect is recorded once.

Environment:
  QUORVANE_MQTT_PASSWORD  the password for the broker, when no --password-file
  QUORVANE_EXTRA_PORTS  comma-separated device paths probed after the
                        trackers found by their USB ID (e.g. a simulator's)
  QUORVANE_SYSFS_ROOT   the folder searched instead of /sys (for tests)

Exit status:
  0  recorded until stopped
  1  no tracker found, a tracker that could not be opened or configured, or a
     file that could not be written (what was written stays readable)
  2  wrong command line
)";

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE".
class Arguments {
  public:
    // Holds a reference to args, so the vector must outlive the Arguments, and each value take()
    // returns is a reference into it.
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return next_ >= args_.size(); }
    // No bounds check here: the parse loop and option() both test done() before calling take().
    const std::string& take() { return args_[next_++]; }
    // When arg is the option `name` (alone or with "=VALUE"), stores its
    // value and returns true.
    bool option(const std::string& arg, const char* name, std::string& value) {
        const std::string n = name;
        // The exact form takes the next argument whatever it looks like, so "-o --quiet" makes
        // "--quiet" the output file name.
        if (arg == n) {
            if (done()) throw UsageError(n + " needs a value");
            value = take();
            return true;
        }
        // The size test makes arg[n.size()] a valid index, and requiring '=' keeps "--portx" from
        // matching "--port". "--rate=100" gives "100", while "--port=" gives an empty value that
        // the callers reject where they need one.
        if (arg.size() > n.size() && arg.compare(0, n.size(), n) == 0 && arg[n.size()] == '=') {
            value = arg.substr(n.size() + 1);
            return true;
        }
        return false;
    }

  private:
    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
};

// Base 0 lets strtol read decimal, 0x hexadecimal, and a leading 0 as octal, so "0x7FF" gives 2047
// and "010" gives 8. errno is cleared first so that only this call's ERANGE is seen. Empty text is
// tested before *end, which would otherwise dereference a null end. Trailing characters, as in
// "12abc", also fail.
long wholeNumber(const std::string& text, const char* option, long low, long high) {
    errno = 0;
    char* end = nullptr;
    const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw UsageError(std::string(option) + " expects a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" + text +
                         "'");
    return value;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    Arguments in(args);
    // Only --raw/--float and --format are refused when repeated. For --channels, --rate,
    // --profile, --mqtt, --topic and the other single-value options, the last one given wins.
    bool modeGiven = false, formatGiven = false;
    while (!in.done()) {
        const std::string& arg = in.take();
        std::string value;
        // Parsing goes on after --help, so an unknown or malformed argument is still reported even
        // when --help is present.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--raw" || arg == "--float") {
            if (modeGiven) throw UsageError("--raw and --float: give one of them, once");
            modeGiven = true;
            // --float also engages the optional, with the value false. That is why the later
            // --mqtt check counts --float as given, just like --raw.
            o.config.raw = arg == "--raw";
        } else if (in.option(arg, "-o", value) || in.option(arg, "--output", value)) {
            // A second -o/--output is refused even if it names the same file.
            if (!o.output.empty()) throw UsageError("one output file only");
            if (value.empty()) throw UsageError("the output file name is empty");
            o.output = value;
        } else if (in.option(arg, "--port", value)) {
            if (value.empty()) throw UsageError("--port needs a device path");
            o.ports.push_back(value);
        } else if (in.option(arg, "--id", value)) {
            // An ID is 1 to 7 characters, and the same ID may not appear twice. Any number of
            // different IDs may be given.
            if (value.empty() || value.size() > 7)
                throw UsageError("--id expects an identification of 1 to 7 characters, not '" +
                                 value + "'");
            if (std::find(o.ids.begin(), o.ids.end(), value) != o.ids.end())
                throw UsageError("--id " + value + " given twice");
            o.ids.push_back(value);
        } else if (in.option(arg, "--channels", value)) {
            // The range 1 to 0x7FF covers bits 0 to 10, the eleven channel bits the usage text
            // lists, and excludes an empty mask.
            o.config.channels =
                static_cast<std::int32_t>(wholeNumber(value, "--channels", 1, 0x7FF));
        } else if (in.option(arg, "--rate", value)) {
            o.config.rate = static_cast<std::uint16_t>(wholeNumber(value, "--rate", 1, 2047));
        } else if (in.option(arg, "--profile", value)) {
            if (value != "standard" && value != "robust")
                throw UsageError("--profile expects standard or robust, not '" + value + "'");
            // Stored as a number: 1 for robust, 0 for standard.
            o.config.profile = value == "robust" ? 1 : 0;
        } else if (in.option(arg, "--format", value)) {
            if (formatGiven) throw UsageError("--format given twice");
            formatGiven = true;
            if (value == "mcap")
                o.format = formats::Format::Mcap;
            else if (value == "csv")
                o.format = formats::Format::Csv;
            else
                throw UsageError("--format expects mcap or csv, not '" + value + "'");
        } else if (in.option(arg, "--mqtt", value)) {
            // Only the scheme prefix is checked here. The host and port are left to
            // openMqttTrackers.
            if (value.rfind("mqtt://", 0) != 0 && value.rfind("mqtts://", 0) != 0)
                throw UsageError("--mqtt expects mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" +
                                 value + "'");
            o.mqtt = value;
        } else if (in.option(arg, "--topic", value)) {
            if (value.empty()) throw UsageError("--topic needs a topic filter");
            o.topic = value;
        } else if (in.option(arg, "--username", value)) {
            o.username = value;
        } else if (in.option(arg, "--password-file", value)) {
            o.passwordFile = value;
        } else if (in.option(arg, "--cafile", value)) {
            o.caFile = value;
        } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            throw UsageError(
                "the password is never taken from the command line, where every user of the "
                "machine can read it: use --password-file FILE or QUORVANE_MQTT_PASSWORD");
        } else if (in.option(arg, "--duration", value)) {
            // strtod also accepts forms such as "1.5" or "1e3". NaN, infinities, zero, negatives
            // and values above 1e9 are rejected, so options.duration is 0 only when --duration was
            // absent.
            char* end = nullptr;
            const double seconds = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > 1e9)
                throw UsageError("--duration expects a positive number of seconds, not '" + value +
                                 "'");
            o.duration = seconds;
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    // With --help, none of the combination checks apply, so "--help" alone succeeds with no output
    // file.
    if (o.help) return o;
    // The --mqtt check that follows treats each ConfigChoice optional as given whenever it is
    // engaged, whatever its value.
    if (o.output.empty()) throw UsageError("no output file: give -o FILE");
    // The bridges' trackers stream as their bridges opened them.
    if (!o.mqtt.empty() && (!o.ports.empty() || !o.ids.empty() || o.config.channels ||
                            o.config.rate || o.config.raw || o.config.profile))
        throw UsageError(
            "--mqtt records what the bridges publish: no --port, --id, --channels, --rate, "
            "--raw, --float or --profile with it");
    // The topic is compared with its default text, so "--topic quorvane/#" without --mqtt passes
    // this check unnoticed.
    if (o.mqtt.empty() && (o.topic != "quorvane/#" || !o.username.empty() ||
                           !o.passwordFile.empty() || !o.caFile.empty()))
        throw UsageError("--topic, --username, --password-file and --cafile go with --mqtt");
    // A FormatError from resolveFormat becomes a UsageError, so an output name without .mcap or
    // .csv and no --format ends with exit status 2 rather than 1.
    try {
        formats::resolveFormat(o.output, o.format);
    } catch (const formats::FormatError&) {
        throw UsageError("can't tell the format of '" + o.output +
                         "': name it .mcap or .csv, or give --format");
    }
    return o;
}

// Counts one value for each set bit among bits 0 to 9. For 0x3FF as floats, that is 10 values and
// 6 + 40 = 46 bytes, giving 10472.7 / 46 ≈ 227.7. As RAW counts, 6 + 20 = 26 bytes gives about
// 402.8.
double lineLimit(std::int32_t channels, bool raw) {
    int values = 0;
    for (int bit = 0; bit < 10; ++bit) values += (channels >> bit) & 1;
    // The orientation flag is tested apart from the loop's ten bits and adds three values of its
    // own.
    if (channels & FENLARK_CHANNEL_QUATERNION) values += 3;  // w, x, y
    // 'A', the 4-byte timestamp, the values, 'Z'; 11 bits a byte.
    const double bytes = 6.0 + values * (raw ? 2 : 4);
    // 115200 / 11 ≈ 10472.7 bytes a second. The result is fractional; lineLimitWarning floors it
    // before comparing it with a tracker's frequency.
    return 115200.0 / 11.0 / bytes;
}

}  // namespace Recorder
