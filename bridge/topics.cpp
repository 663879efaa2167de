/*
 * Turns names into single MQTT topic levels by percent-encoding each byte outside A-Z a-z 0-9 - .
 * _ ~, and decodes such levels. Decoding refuses any spelling escapeLevel would not produce, so a
 * level and its name match one to one. prefixProblem reports the first problem it finds in a topic
 * prefix. Topics builds the bridge's topics from the prefix and the escaped host, and parses
 * command topics back into tracker ids.
 */
#include "topics.h"

#include <utility>

namespace bridge {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what escapeLevel writes
}

}  // namespace

std::string escapeLevel(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble then low nibble, in upper case: '/' (0x2F) becomes "%2F", and a space
            // (0x20) becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> unescapeLevel(const std::string& level) {
    std::string out;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const auto c = static_cast<unsigned char>(level[i]);
        if (unreserved(c)) {
            out += level[i];
            continue;
        }
        // Any byte that is neither unreserved nor the start of a full escape is refused; a '%'
        // needs two bytes after it, so "ab%2" fails.
        if (c != '%' || i + 2 >= level.size()) return std::nullopt;
        const int high = hexValue(level[i + 1]), low = hexValue(level[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // An escape of a character that needs none is not one escapeLevel writes.
        if (unreserved(byte)) return std::nullopt;
        out += static_cast<char>(byte);
        // Skips the two hex digits; the loop's ++i then steps past the last one.
        i += 2;
    }
    return out;
}

std::optional<std::string> prefixProblem(const std::string& prefix) {
    if (prefix.empty()) return "the topic prefix is empty";
    if (prefix.size() > 200) return "the topic prefix is longer than 200 bytes";
    if (prefix.front() == '$') return "the topic prefix starts with '$', which brokers reserve";
    if (prefix.find_first_of("+#") != std::string::npos)
        return "the topic prefix holds a wildcard ('+' or '#')";
    if (prefix.find('\0') != std::string::npos) return "the topic prefix holds a zero byte";
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        return "the topic prefix has an empty level";
    return std::nullopt;
}

Topics::Topics(std::string prefix, const std::string& host)
    : base_(std::move(prefix) + "/" + escapeLevel(host)) {}

std::optional<std::string> Topics::commandTarget(const std::string& topic) const {
    const std::string head = base_ + "/", tail = "/command";
    // Needs a non-empty level between head and tail: with base "p/h", "p/h/t1/command" gives "t1",
    // while "p/h//command" is exactly head plus tail and is refused.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const std::string level = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (level.find('/') != std::string::npos) return std::nullopt;
    return unescapeLevel(level);
}

}  // namespace bridge
