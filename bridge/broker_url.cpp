/*
 * Splits a broker URL into TLS, host and port, throwing std::invalid_argument with the URL and the
 * first rule it breaks. The scheme decides TLS and the default port. The rest must hold no user
 * part and no path. Then the host and any port text are cut out, bracketed IPv6 first, and the
 * port is checked as digits and as a range.
 */
#include "broker_url.h"

#include <stdexcept>

namespace bridge {

BrokerUrl parseBrokerUrl(const std::string& url) {
    BrokerUrl b;
    b.text = url;
    std::string rest;
    const auto bad = [&](const std::string& why) {
        return std::invalid_argument("broker URL '" + url + "': " + why);
    };
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        b.tls = true;
        b.port = 8883;
        rest = url.substr(8);
    } else {
        throw bad("it must start with mqtt:// or mqtts://");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos)
        throw bad("no user or password in the URL: use --username and --password-file");
    if (rest.find('/') != std::string::npos) throw bad("a path after the host means nothing");
    std::string portText;
    // Brackets let the address hold colons: "[::1]:1884" gives host "::1" and port text "1884";
    // without them the first colon splits host from port.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) throw bad("an IPv6 address without its ']'");
        b.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw bad("unexpected text after the address");
            portText = after.substr(1);
            if (portText.empty()) throw bad("an empty port");
        }
    } else {
        const auto colon = rest.find(':');
        b.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) throw bad("an empty port");
        }
    }
    if (b.host.empty()) throw bad("no host");
    if (!portText.empty()) {
        // At most five digits keep stoi in range; "99999" passes this test and is then refused by
        // the 1 to 65535 check.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            throw bad("the port '" + portText + "' is not a number");
        const int port = std::stoi(portText);
        if (port < 1 || port > 65535) throw bad("the port must be 1 to 65535");
        b.port = port;
    }
    return b;
}

}  // namespace bridge
