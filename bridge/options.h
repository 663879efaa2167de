// The command line of tracker_bridge, its usage text, and where the
// password comes from (never the command line: any user of the machine can
// read a process's arguments).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload.h"

namespace bridge {

// A wrong command line: the message says what is wrong (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

extern const char kUsage[];

struct Options {
    bool help = false;
    std::string broker;  // the URL, checked by parseBrokerUrl
    std::string caFile;
    std::string username;
    std::string passwordFile;
    std::string prefix = "quorvane";
    std::optional<std::string> hostName;  // default: gethostname()
    std::vector<std::string> ports;       // --port, in order
    std::vector<std::string> ids;         // --id, in order
    PayloadFormat payload = PayloadFormat::Json;
    int batch = 1;
    std::size_t queue = 2000;
    bool allowCommands = false;
};

// Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

// The password: the first line of --password-file when given, else the
// environment's value (envValue, null when unset), else none. Throws
// std::runtime_error naming the file when it can't be read. The text of the
// password never appears in a message.
std::optional<std::string> readPassword(const Options& options, const char* envValue);

}  // namespace bridge
