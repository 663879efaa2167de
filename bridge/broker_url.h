// Where the broker is: mqtt://HOST[:PORT] (plain TCP, port 1883 by default)
// or mqtts://HOST[:PORT] (TLS, 8883). HOST is a name, an IPv4 address or an
// IPv6 address in brackets. No user or password in the URL: a command line
// is readable by every user of the machine.
#pragma once

#include <string>

namespace bridge {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 1883;
    // The URL as given, for messages.
    std::string text;
};

// Throws std::invalid_argument saying what is wrong with the URL.
BrokerUrl parseBrokerUrl(const std::string& url);

}  // namespace bridge
