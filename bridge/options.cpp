/*
 * Turns the command line into Options, refusing each wrong argument with a UsageError that main
 * prints above the usage text, and finds the password in a file or the environment. Flags stand
 * alone and every other option takes the next argument as its value, checked when it is read.
 * Checks that span options (a broker given, CDR with one sample per message, a CA file only with
 * TLS) come after the loop, so the order of options does not matter.
 */
#include "options.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "broker_url.h"
#include "topics.h"

namespace bridge {

// The ranges and exit statuses here are those checked below and returned by main.cpp; a change on
// one side needs the other.
const char kUsage[] =
    "usage: tracker_bridge --broker URL [--username NAME] [--password-file FILE]\n"
    "                      [--cafile FILE] [--prefix PREFIX] [--host-name NAME]\n"
    "                      [--port PATH]... [--id ID]... [--payload json|cdr] [--batch N]\n"
    "                      [--queue N] [--allow-commands]\n"
    "       tracker_bridge --help\n"
    "\n"
    "Publishes the samples of every tracker on this machine (or of those named\n"
    "with --port and --id) to an MQTT broker, until it is ended (Ctrl-C or\n"
    "SIGTERM). Topics: PREFIX/HOST/ID/imu (samples, QoS 0), PREFIX/HOST/ID/status\n"
    "and PREFIX/HOST/ID/config (retained, QoS 1), PREFIX/HOST/status (the bridge:\n"
    "\"online\", or \"offline\" by the broker's last will). Host names and ids are\n"
    "percent-encoded into one topic level each. A tracker that is unplugged is\n"
    "looked for until it comes back; a lost broker is reconnected to, with a\n"
    "pause that grows from 0.5 s to 30 s.\n"
    "\n"
    "Options:\n"
    "  --broker URL          mqtt://HOST[:PORT] (port 1883) or mqtts://HOST[:PORT]\n"
    "                        (TLS, port 8883)\n"
    "  --cafile FILE         CA certificates (PEM) that sign the broker's, for\n"
    "                        mqtts:// (default: the system's)\n"
    "  --username NAME       the user name to log in with\n"
    "  --password-file FILE  the password: the file's first line\n"
    "  --prefix PREFIX       the topics' first level(s) (default quorvane)\n"
    "  --host-name NAME      the host level (default: this machine's name)\n"
    "  --port PATH           the tracker on this serial port (repeatable)\n"
    "  --id ID               the tracker with this identification (repeatable)\n"
    "  --payload FORMAT      json (default): one object per sample; cdr: the ROS 2\n"
    "                        message sensor_msgs/msg/Imu\n"
    "  --batch N             samples per message, 1 to 100 (default 1; above 1 a\n"
    "                        JSON array, json only)\n"
    "  --queue N             samples kept per tracker while the broker is slow or\n"
    "                        away, 10 to 1000000 (default 2000); beyond, the\n"
    "                        oldest are dropped and counted in the status\n"
    "  --allow-commands      carry out commands sent to PREFIX/HOST/ID/command:\n"
    "                        \"boresight heading|object|alignment|off\", \"start\",\n"
    "                        \"stop\" (off by default)\n"
    "  --help, -h            show this text and exit\n"
    "\n"
    "Environment:\n"
    "  QUORVANE_MQTT_PASSWORD  the password, when no --password-file is given\n"
    "  QUORVANE_EXTRA_PORTS    comma-separated device paths probed after the\n"
    "                          trackers found by their USB ID (e.g. a simulator's)\n"
    "\n"
    "Exit status:\n"
    "  0  ended by a signal\n"
    "  1  the broker refused the credentials, or a tracker could not be started\n"
    "  2  wrong command line, or the password file can't be read\n"
    "  3  no tracker found, or a named one not found or not opened\n";

namespace {

// Only decimal digits, at most nine, so stol can't overflow and a sign, a space or an empty value
// is refused: "--batch -5" is not a whole number, "--batch 0" is out of range and gives "--batch
// must be 1 to 100".
long number(const std::string& option, const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option + " wants a whole number, not '" + text + "'");
    const long v = std::stol(text);
    if (v < low || v > high)
        throw UsageError(option + " must be " + std::to_string(low) + " to " +
                         std::to_string(high));
    return v;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    bool haveBroker = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns at once with only help set; the rest of the arguments are not looked at.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--allow-commands") {
            o.allowCommands = true;
            continue;
        }
        // Both "--password X" and "--password=X" are caught before the unknown-argument check, so
        // the message says why.
        if (a == "--password" || a.rfind("--password=", 0) == 0)
            throw UsageError(
                "the password is never taken from the command line, where every user of the "
                "machine can read it: use --password-file FILE or QUORVANE_MQTT_PASSWORD");
        static const char* const kWithValue[] = {
            "--broker", "--cafile", "--username", "--password-file", "--prefix", "--host-name",
            "--port",   "--id",     "--payload",  "--batch",         "--queue"};
        // A "--broker=URL" form is not in the list and so counts as unknown; only the
        // separate-value form is taken.
        bool known = false;
        for (const char* w : kWithValue) known = known || a == w;
        if (!known) throw UsageError("unknown argument '" + a + "'");
        // The next argument is taken whatever it looks like: "--username --prefix" makes
        // "--prefix" the user name.
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--broker") {
            try {
                // Parsed only to check it; Options keeps the text, and run() parses it again.
                // Turning the exception into a UsageError makes main print the usage and exit 2.
                parseBrokerUrl(v);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
            // A repeated option overwrites the earlier value, so the last --broker wins; --port
            // and --id collect every value.
            o.broker = v;
            haveBroker = true;
        } else if (a == "--cafile") {
            o.caFile = v;
        } else if (a == "--username") {
            o.username = v;
        } else if (a == "--password-file") {
            o.passwordFile = v;
        } else if (a == "--prefix") {
            if (const auto problem = prefixProblem(v)) throw UsageError(*problem);
            o.prefix = v;
        } else if (a == "--host-name") {
            if (v.empty()) throw UsageError("--host-name must not be empty");
            o.hostName = v;
        } else if (a == "--port") {
            o.ports.push_back(v);
        } else if (a == "--id") {
            // The length is counted in bytes of the text as given.
            if (v.empty() || v.size() > 7)
                throw UsageError("--id: an identification has 1 to 7 characters");
            o.ids.push_back(v);
        } else if (a == "--payload") {
            if (v == "json")
                o.payload = PayloadFormat::Json;
            else if (v == "cdr")
                o.payload = PayloadFormat::Cdr;
            else
                throw UsageError("--payload must be json or cdr, not '" + v + "'");
        } else if (a == "--batch") {
            o.batch = static_cast<int>(number(a, v, 1, 100));
        } else if (a == "--queue") {
            o.queue = static_cast<std::size_t>(number(a, v, 10, 1000000));
        }
    }
    if (!haveBroker) throw UsageError("--broker URL is needed");
    // Checked after the loop so "--batch 5 --payload cdr" is refused as well as the other order.
    if (o.payload == PayloadFormat::Cdr && o.batch > 1)
        throw UsageError("--batch above 1 needs --payload json: a CDR message holds one sample");
    // Reaching here means haveBroker was set, which happens only after parseBrokerUrl succeeded,
    // so this parse does not throw.
    if (!o.caFile.empty() && !parseBrokerUrl(o.broker).tls)
        throw UsageError("--cafile is for mqtts:// brokers");
    return o;
}

// A password file wins over the environment; with neither, nullopt, and the link then sets no
// password.
std::optional<std::string> readPassword(const Options& options, const char* envValue) {
    if (!options.passwordFile.empty()) {
        std::ifstream in(options.passwordFile, std::ios::binary);
        if (!in)
            throw std::runtime_error("can't read the password file " + options.passwordFile + ": " +
                                     std::strerror(errno));
        std::string line;
        // Only the first line counts; a trailing '\r' is removed so a CRLF file gives the same
        // password as an LF one.
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty())
            throw std::runtime_error("the password file " + options.passwordFile +
                                     " has an empty first line");
        return line;
    }
    // getenv gives null when the variable is unset; a set value is used as it is, without the
    // file's line or empty checks.
    if (envValue) return std::string(envValue);
    return std::nullopt;
}

}  // namespace bridge
