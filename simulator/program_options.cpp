/*
 * Turns the command-line arguments into ProgramOptions, checking and converting each option as it
 * is met. Any bad value, missing value or unknown option ends parsing with a UsageError that names
 * the option and quotes the offending text. An option may carry its value as the next argument or
 * after '=' in the same argument. Small helpers parse numbers, reals, comma lists and the motion
 * script. After the loop, rules that involve more than one option are checked against the list of
 * option names seen, so they hold whatever the order of the arguments.
 */
#include "program_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "identification.h"
#include "input_file.h"
#include "quoted_text.h"
#include "real_text.h"

namespace sim {

// The numeric ranges this text gives for --speed, --transmit-fifo, --clock-ppm, --arrival-jitter,
// --reply-delay, --fault-status, --replug-after and --flip-bits are the ones enforced below, so a
// change to one belongs in both places.
const char* const kUsage =
    "usage: tracker_sim [--link PATH] [--id ID] [--firmware MAJOR.MINOR] [--state FILE]\n"
    "                   [motion options] [sensor options] [stream options] [fault options]\n"
    "       tracker_sim --replay FILE [--tracker ID] [--speed X] [--loop] [--link PATH]\n"
    "                   [--id ID] [--truth FILE] [stream options] [fault options]\n"
    "\n"
    "Simulates a motion tracker on a pseudo-terminal. The first line of output is\n"
    "the terminal's device path. Serves until SIGINT or SIGTERM; SIGUSR1 unplugs.\n"
    "\n"
    "  --link PATH            also make PATH a symbolic link to the device\n"
    "  --id ID                identification, 1 to 7 characters (default QV00001)\n"
    "  --firmware MAJOR.MINOR firmware version (default 1.4)\n"
    "  --state FILE           parameter memory saved by the '9' command and loaded\n"
    "                         at start (factory state when FILE does not exist)\n"
    "  --help                 show this text\n"
    "\n"
    "Motion (world frame: z up, x towards magnetic north; Q_SW maps world vectors\n"
    "into the sensor frame):\n"
    "  --motion KIND          still or random (default random: smooth seeded\n"
    "                         trajectory with rests, slow and fast rotations about\n"
    "                         every axis and phases of linear acceleration)\n"
    "  --seed N               seed of the random trajectory (default 1)\n"
    "  --script FILE          scripted motion, repeated when it ends; one segment a\n"
    "                         line: DURATION_S WX WY WZ [AX AY AZ], angular velocity\n"
    "                         in deg/s about the sensor axes, linear acceleration in\n"
    "                         m/s^2 along the world axes; '#' starts a comment\n"
    "  --orientation W,X,Y,Z  Q_SW at power-up (default 1,0,0,0; normalised)\n"
    "  --truth FILE           CSV of the true Q_SW of every packet sent and the host\n"
    "                         time at which it was sampled, header\n"
    "                         timestamp,qw,qx,qy,qz,host_s (w >= 0; host_s: seconds\n"
    "                         of the monotonic clock, CLOCK_MONOTONIC)\n"
    "\n"
    "Sensors:\n"
    "  --field UT,DEG         earth field strength and downward inclination\n"
    "                         (default 48,64)\n"
    "  --soft-iron 9 VALUES   soft-iron matrix row by row, comma-separated\n"
    "                         (default 1.04,0.02,-0.01,0.02,0.97,0.03,-0.01,0.03,1.01)\n"
    "  --hard-iron X,Y,Z      hard-iron offset in uT (default 6,-4,9)\n"
    "  --gyro-bias X,Y,Z      gyroscope bias in rad/s left after calibration\n"
    "                         (default 0.002,-0.0015,0.001)\n"
    "  --noise F              scale of all sensor noise, 0 for none (default 1:\n"
    "                         0.02 m/s^2, 0.002 rad/s, 0.15 uT, 0.02 deg C)\n"
    "  --noise-seed N         seed of the noise and of the stream faults (default 1)\n"
    "  --acc-delay-ms MS      the accelerometer reads the motion MS milliseconds\n"
    "                         late, behind the gyroscope, 0..1000 (default 0)\n"
    "  --mag-delay-ms MS      the magnetometer reads the field MS milliseconds late,\n"
    "                         behind the gyroscope, 0..1000 (default 0)\n"
    "\n"
    "Stream (one packet per period of the configured frequency after '0'):\n"
    "  --clock-start N        device timestamp at power-up, 100 us units, 0 to\n"
    "                         4294967295 (default 0); the clock wraps at 2^32\n"
    "  --transmit-fifo N      transmitter FIFO in bytes, 16..4096 (default 64)\n"
    "  --clock-ppm PPM        rate error of the device clock against the host's,\n"
    "                         -10000..10000 (default 0; positive runs fast)\n"
    "  --arrival-jitter MS    hold each packet back after the line as USB and the\n"
    "                         host's scheduler do: up to MS milliseconds (0..100),\n"
    "                         one packet in ten a further random wait of mean 2*MS;\n"
    "                         seeded by --noise-seed (default 0: none)\n"
    "  Values: float mode sends calibrated values (m/s^2, rad/s, uT, deg C): the\n"
    "  stored calibration record applied to the raw readings. RAW mode sends int16\n"
    "  readings: accelerometer 16384 counts/g, gyroscope 16.384 counts per deg/s,\n"
    "  magnetometer 38 counts/uT times divider/4096 (divider 2^(magDivider+5)),\n"
    "  temperature 100 counts per deg C, orientation 16384 counts per unit. The\n"
    "  factory record undoes the chips' imperfections; the soft and hard iron are\n"
    "  the environment's and stay until the host calibrates the magnetometer.\n"
    "  Channel bit 10 adds w, x, y of the true Q_SW (w >= 0). The matrices Ka, Kg,\n"
    "  Km and their flags are stored but not applied. ASCII output is not\n"
    "  simulated: with the ascii flag the device streams nothing.\n"
    "  Pacing: bytes leave at 115200 baud, 8N2 (10472.7 bytes/s), replies too. A\n"
    "  sample whose packet does not fit into the transmitter FIFO with the bytes\n"
    "  still waiting is skipped; timestamps keep the measuring times (gaps).\n"
    "\n"
    "Replay (a recording plays instead of the simulated sensors):\n"
    "  --replay FILE          play one tracker of a recording (MCAP or CSV, as\n"
    "                         tracker_record writes them) as this device: the\n"
    "                         recorded values (float mode: the same float bits;\n"
    "                         RAW: the same counts) with the recorded device\n"
    "                         timestamps, at the recorded pace (pauses over a\n"
    "                         minute shortened to one); the recorded configuration\n"
    "                         and calibration as the device's memory; the recorded\n"
    "                         id and firmware unless --id or --firmware is given.\n"
    "                         The first sample goes out when the host starts the\n"
    "                         stream, even with auto start; ' ' pauses, '0'\n"
    "                         resumes; after the last sample the device stops\n"
    "                         streaming. Channels the file lacks go out as 0, and\n"
    "                         so do RAW readings asked of a file recorded in float\n"
    "                         mode; RAW counts asked in float mode get the\n"
    "                         calibration record applied. --truth writes the\n"
    "                         recorded orientation when it is the host filter's\n"
    "                         (the device's has no sign of z). The file is read\n"
    "                         through first: a damaged one is refused. Not with\n"
    "                         the motion and sensor options, --state, --clock-start\n"
    "  --tracker ID           the tracker to play when the file holds several\n"
    "  --speed X              play X times as fast, 0.01..1000 (default 1)\n"
    "  --loop                 start over after the last sample, one sample period\n"
    "                         later, with timestamps going on forward\n"
    "\n"
    "Faults:\n"
    "  --fault-no-id          do not answer identification\n"
    "  --fault-short-id       answer identification with 24 bytes only\n"
    "  --fault-wrong-id       answer identification with a text that does not match\n"
    "  --fault-bad-checksum   send a wrong checksum in read replies\n"
    "  --fault-status N       status N (1..255) in every R/W/S/C reply; W/S/C not applied\n"
    "  --reply-delay MS       send every reply MS milliseconds late (0..60000)\n"
    "  --fault-garbage-every N     1..8 garbage bytes (never 'A') after every Nth packet\n"
    "  --fault-wrong-end-every N   every Nth packet ends in 0x5B instead of 'Z'\n"
    "  --fault-drop-byte-every N   every Nth packet loses one value byte\n"
    "  --fault-pause-every N       pause the stream after every Nth packet ...\n"
    "  --fault-pause-ms MS         ... for MS milliseconds (default 500)\n"
    "  --fault-unplug-after N      unplug after N packets: the terminal disappears\n"
    "  --replug-after MS           after each unplug (the fault or SIGUSR1) the same\n"
    "                              tracker appears again MS milliseconds later\n"
    "                              (0..600000) on a new terminal, printed as a\n"
    "                              further line of output (--link follows it); its\n"
    "                              clock restarts, the stream is off, the truth file\n"
    "                              starts over and unsaved settings are lost, as\n"
    "                              after a power cycle\n"
    "  --replug-keep-settings      ... unless this is given: only the cable was\n"
    "                              pulled, the parameter memory is kept\n"
    "  --flip-bits N               line noise: one bit flipped in every N stream\n"
    "                              bytes on average (1..100000000), at places seeded\n"
    "                              by --noise-seed; replies are not touched\n";

namespace {

constexpr unsigned kDefaultPauseMs = 500;  // pause of --fault-pause-every without --fault-pause-ms
// A motion script of a thousand segments takes some 50 kB; this leaves room
// for comments and keeps a wrong file from being read for long.
constexpr std::size_t kMaxScriptBytes = 1 << 20;

// Parses the whole string as a decimal unsigned long in [min, max], both ends included.
unsigned long parseNumber(const std::string& option, const std::string& text, unsigned long min,
                          unsigned long max) {
    // strtoul sets errno only on failure, so it is cleared first; that way ERANGE from this call
    // can be told apart from a leftover value.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // The first-character test refuses empty text, signs and leading spaces, all of which strtoul
    // would accept: "-1" would come back as ULONG_MAX. The end test refuses trailing text such as
    // "12ms".
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
        value < min || value > max)
        throw UsageError(option + " expects a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", got " + quotedText(text));
    return value;
}

double parseReal(const std::string& option, const std::string& text) {
    // finiteReal decides what text counts as a number; whatever it refuses becomes a UsageError
    // naming the option.
    const std::optional<double> value = finiteReal(text);
    if (!value) throw UsageError(option + " expects a number, got " + quotedText(text));
    return *value;
}

// count comma-separated numbers.
std::vector<double> parseReals(const std::string& option, const std::string& text,
                               std::size_t count) {
    std::vector<double> values;
    std::size_t from = 0;
    // Splits at every comma. When no comma is left, substr with npos - from takes the rest of the
    // text, so "6,-4,9" gives "6", "-4" and "9". Each piece goes through parseReal, so a bad piece
    // fails before the count is checked.
    for (;;) {
        const std::size_t comma = text.find(',', from);
        values.push_back(parseReal(option, text.substr(from, comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // A well-formed list of the wrong length, e.g. "1,2" where 3 are expected, is refused here.
    if (values.size() != count)
        throw UsageError(option + " expects " + std::to_string(count) +
                         " comma-separated numbers, got " + quotedText(text));
    return values;
}

Vec3 parseVec3(const std::string& option, const std::string& text) {
    const auto v = parseReals(option, text, 3);
    return {v[0], v[1], v[2]};
}

std::vector<MotionSegment> readMotionScript(const std::string& path) {
    // Errors from both reading and parsing get this prefix, naming the option and the quoted path,
    // so the message shows which file failed.
    const std::string name = "--script " + quotedText(path, 1024) + ": ";
    std::optional<std::string> text;
    try {
        // Reading is capped at kMaxScriptBytes; an empty result is reported below as a missing
        // file.
        text = readInputFile(path, kMaxScriptBytes);
    } catch (const InputFileError& e) {
        throw UsageError(name + e.what());
    }
    if (!text) throw UsageError(name + "no such file");
    try {
        // parseMotionScript signals bad content with std::invalid_argument, which becomes a
        // UsageError carrying the same message.
        return parseMotionScript(*text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(name + e.what());
    }
}

// Options that make the sensors or the device clock, which a recording gives.
const char* const kSimulationOnly[] = {
    "--motion",       "--seed",      "--script",     "--orientation", "--field",
    "--soft-iron",    "--hard-iron", "--gyro-bias",  "--noise",       "--acc-delay-ms",
    "--mag-delay-ms", "--state",     "--clock-start"};
// Options that only shape how a recording plays; they are refused after the loop when no --replay
// was given.
const char* const kReplayOnly[] = {"--tracker", "--speed", "--loop"};

}  // namespace

ProgramOptions parseProgramOptions(const std::vector<std::string>& args) {
    ProgramOptions result;
    Options& o = result.sim;
    ReplaySettings replay;
    std::vector<std::string> given;
    // takeValue() shares this index and advances it past a consumed value, so that value is never
    // read as an option.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, at their first '=': "--link=/tmp/a=b" gives
        // option "--link" and value "/tmp/a=b". A single-dash argument is compared whole, so
        // "-h=1" is unknown.
        if (const auto eq = option.find('=');
            option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            hasValue = true;
        }
        // Takes the inline value if there is one, else the next argument whatever it looks like,
        // so "--id --loop" sets the id to "--loop". An option in last place with no value is
        // refused.
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            return args[++i];
        };
        // Flags refuse an inline value, such as "--loop=1".
        auto noValue = [&] {
            if (hasValue) throw UsageError(option + " takes no value");
        };
        // The bare name, without any "=value", is recorded for the checks after the loop.
        given.push_back(option);

        if (option == "--help" || option == "-h") {
            noValue();
            result.help = true;
        } else if (option == "--link") {
            result.link = takeValue();
            if (result.link.empty()) throw UsageError("--link needs a path");
        } else if (option == "--replay") {
            replay.file = takeValue();
            if (replay.file.empty()) throw UsageError("--replay needs a file name");
            // Setting result.replay here marks that --replay was given. --tracker, --speed and
            // --loop may come before or after it, so they collect in the local replay, which
            // replaces this snapshot after the loop.
            result.replay = replay;
        } else if (option == "--tracker") {
            replay.tracker = takeValue();
            if (replay.tracker.empty()) throw UsageError("--tracker needs an id");
        } else if (option == "--speed") {
            replay.speed = parseReal(option, takeValue());
            // The negated range test also refuses NaN, for which both comparisons are false.
            if (!(replay.speed >= 0.01 && replay.speed <= 1000))
                throw UsageError("--speed expects 0.01 to 1000");
        } else if (option == "--loop") {
            noValue();
            replay.loop = true;
        } else if (option == "--id") {
            result.idGiven = true;
            o.identity.id = takeValue();
            try {
                // The whole identity, including any firmware set so far, is validated; the
                // std::invalid_argument message becomes the usage error.
                validateIdentity(o.identity);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
        } else if (option == "--firmware") {
            result.firmwareGiven = true;
            const std::string text = takeValue();
            // Splits at the first dot: "1.4" gives 1 and 4, "1.4.2" fails because "4.2" has
            // trailing text, and ".4" fails on the empty major part. Both parts are bounded to
            // 65535, so the uint16_t casts lose nothing.
            const auto dot = text.find('.');
            if (dot == std::string::npos)
                throw UsageError("--firmware expects MAJOR.MINOR, got " + quotedText(text));
            o.identity.firmwareMajor =
                static_cast<std::uint16_t>(parseNumber(option, text.substr(0, dot), 0, 65535));
            o.identity.firmwareMinor =
                static_cast<std::uint16_t>(parseNumber(option, text.substr(dot + 1), 0, 65535));
        } else if (option == "--state") {
            o.stateFile = takeValue();
            if (o.stateFile.empty()) throw UsageError("--state needs a file name");
        } else if (option == "--fault-no-id") {
            noValue();
            o.faults.noId = true;
        } else if (option == "--fault-short-id") {
            noValue();
            o.faults.shortId = true;
        } else if (option == "--fault-wrong-id") {
            noValue();
            o.faults.wrongId = true;
        } else if (option == "--fault-bad-checksum") {
            noValue();
            o.faults.badChecksum = true;
        } else if (option == "--fault-status") {
            // The bound 1..255 fits uint8_t, so the cast is exact.
            o.faults.status = static_cast<std::uint8_t>(parseNumber(option, takeValue(), 1, 255));
        } else if (option == "--reply-delay") {
            o.faults.replyDelayMs =
                static_cast<unsigned>(parseNumber(option, takeValue(), 0, 60000));
        } else if (option == "--motion") {
            const std::string kind = takeValue();
            if (kind == "still")
                o.motion.kind = Motion::Kind::Still;
            else if (kind == "random")
                o.motion.kind = Motion::Kind::Random;
            else
                throw UsageError("--motion expects still or random, got " + quotedText(kind));
        } else if (option == "--seed") {
            // With ULONG_MAX as the upper bound, only strtoul's own overflow check, through errno,
            // limits the seed.
            o.motion.seed = parseNumber(option, takeValue(), 0, ULONG_MAX);
        } else if (option == "--script") {
            // The script is read and parsed immediately, so file errors surface during option
            // parsing. A later --motion still overrides the kind: "--script f --motion random"
            // keeps the script but selects random motion.
            o.motion.script = readMotionScript(takeValue());
            o.motion.kind = Motion::Kind::Scripted;
        } else if (option == "--orientation") {
            const auto v = parseReals(option, takeValue(), 4);
            // Only a near-zero quaternion is refused here; the four values are stored as given, so
            // 2,0,0,0 stays unnormalised at this point.
            if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]) < 1e-6)
                throw UsageError("--orientation needs a non-zero quaternion");
            o.motion.initial = {v[0], v[1], v[2], v[3]};
        } else if (option == "--truth") {
            o.truthFile = takeValue();
            if (o.truthFile.empty()) throw UsageError("--truth needs a file name");
        } else if (option == "--field") {
            const auto v = parseReals(option, takeValue(), 2);
            o.environment.field = inclinedField(v[0], v[1]);
        } else if (option == "--soft-iron") {
            const auto v = parseReals(option, takeValue(), 9);
            // Nine values fill the matrix row by row: v[0..2] is the first row, v[3..5] the second
            // and v[6..8] the third.
            o.environment.softIron = {{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}}};
        } else if (option == "--hard-iron") {
            o.environment.hardIron = parseVec3(option, takeValue());
        } else if (option == "--gyro-bias") {
            o.environment.gyroBias = parseVec3(option, takeValue());
        } else if (option == "--noise") {
            o.environment.noiseScale = parseReal(option, takeValue());
            // Zero is allowed; only a negative scale is refused.
            if (o.environment.noiseScale < 0) throw UsageError("--noise must not be negative");
        } else if (option == "--noise-seed") {
            o.environment.noiseSeed = parseNumber(option, takeValue(), 0, ULONG_MAX);
        } else if (option == "--acc-delay-ms" || option == "--mag-delay-ms") {
            const double ms = parseReal(option, takeValue());
            // The value is checked in milliseconds against 1000 times kMaxSensorDelay and stored
            // divided by 1000, so 250 becomes 0.25.
            if (ms < 0 || ms > 1000 * kMaxSensorDelay)
                throw UsageError(option + " expects 0 to 1000 milliseconds");
            (option == "--acc-delay-ms" ? o.environment.accDelay : o.environment.magDelay) =
                ms / 1000;
        } else if (option == "--clock-start") {
            // The upper bound is the largest uint32_t value, so the cast is exact.
            o.clockStart =
                static_cast<std::uint32_t>(parseNumber(option, takeValue(), 0, 4294967295UL));
        } else if (option == "--clock-ppm") {
            o.clockPpm = parseReal(option, takeValue());
            // fabs makes the bound symmetric: both -10000 and 10000 pass.
            if (std::fabs(o.clockPpm) > 10000)
                throw UsageError("--clock-ppm expects -10000 to 10000");
        } else if (option == "--arrival-jitter") {
            o.arrivalJitterMs = parseReal(option, takeValue());
            if (o.arrivalJitterMs < 0 || o.arrivalJitterMs > 100)
                throw UsageError("--arrival-jitter expects 0 to 100 milliseconds");
        } else if (option == "--replug-after") {
            result.replugAfterMs =
                static_cast<unsigned>(parseNumber(option, takeValue(), 0, 600000));
        } else if (option == "--replug-keep-settings") {
            noValue();
            result.replugKeeps = true;
        } else if (option == "--transmit-fifo") {
            o.transmitFifo = parseNumber(option, takeValue(), 16, 4096);
        } else if (option == "--fault-garbage-every") {
            // The every-N counts all share the bound 1..1000000, so their casts to unsigned are
            // exact.
            o.faults.garbageEvery =
                static_cast<unsigned>(parseNumber(option, takeValue(), 1, 1000000));
        } else if (option == "--fault-wrong-end-every") {
            o.faults.wrongEndEvery =
                static_cast<unsigned>(parseNumber(option, takeValue(), 1, 1000000));
        } else if (option == "--fault-drop-byte-every") {
            o.faults.dropByteEvery =
                static_cast<unsigned>(parseNumber(option, takeValue(), 1, 1000000));
        } else if (option == "--fault-pause-every") {
            o.faults.pauseEvery =
                static_cast<unsigned>(parseNumber(option, takeValue(), 1, 1000000));
            // The default applies only while pauseMs is still 0. A --fault-pause-ms given earlier
            // is therefore kept, and one given later overrides: "--fault-pause-ms 200
            // --fault-pause-every 3" keeps 200.
            if (o.faults.pauseMs == 0) o.faults.pauseMs = kDefaultPauseMs;
        } else if (option == "--fault-pause-ms") {
            // A minimum of 1 means a pause given here can never be mistaken for an unset one by
            // the check above.
            o.faults.pauseMs = static_cast<unsigned>(parseNumber(option, takeValue(), 1, 600000));
        } else if (option == "--flip-bits") {
            o.faults.flipBitsPer =
                static_cast<unsigned>(parseNumber(option, takeValue(), 1, 100000000));
        } else if (option == "--fault-unplug-after") {
            o.faults.unplugAfter = parseNumber(option, takeValue(), 1, ULONG_MAX);
        } else {
            // Quotes the whole argument, inline value included, such as "--colour=red".
            throw UsageError("unknown option " + quotedText(args[i]));
        }
    }
    // Checked after the loop, so --replug-keep-settings may come before --replug-after.
    if (result.replugKeeps && !result.replugAfterMs)
        throw UsageError("--replug-keep-settings needs --replug-after");
    auto wasGiven = [&](const char* name) {
        // A linear search over the recorded names, which holds one entry per argument parsed as an
        // option.
        return std::find(given.begin(), given.end(), name) != given.end();
    };
    if (result.replay) {
        // The local replay holds --tracker, --speed and --loop from anywhere on the command line.
        // With the file name taken from result.replay, it replaces the snapshot stored when
        // --replay was read.
        replay.file = result.replay->file;
        result.replay = replay;
        // In replay mode, any option listed in kSimulationOnly is refused.
        for (const char* name : kSimulationOnly)
            if (wasGiven(name))
                throw UsageError(std::string(name) +
                                 " does not go with --replay: the recording gives the sensor "
                                 "values and the device clock");
    } else {
        // Without --replay, each replay-only option is refused by name.
        for (const char* name : kReplayOnly)
            if (wasGiven(name)) throw UsageError(std::string(name) + " needs --replay");
    }
    return result;
}

}  // namespace sim
