// The bridge's MQTT topics and how names become topic levels.
//
// Topics: <prefix>/<host>/status for the bridge itself (retained, "online",
// the last will "offline"), and per tracker <prefix>/<host>/<id>/imu
// (samples), .../status and .../config (retained) and .../command (remote
// commands, only with --allow-commands). The prefix is taken as written (it
// may hold several levels); the host name and the tracker id are escaped,
// each into one level.
//
// Escaping is percent-encoding as URLs have it: every byte other than the
// unreserved characters A-Z a-z 0-9 - . _ ~ becomes '%' and two upper-case
// hex digits, so '/', '+', '#', '$', '%', spaces and control characters never
// reach a topic, and an escaped level decodes back to the exact bytes. The
// callers refuse empty names, which would make an empty level.
#pragma once

#include <optional>
#include <string>

namespace bridge {

// The name as one topic level, percent-encoded.
std::string escapeLevel(const std::string& name);
// The name an escaped level stands for; nothing when the level holds a byte
// escapeLevel never writes or a malformed escape.
std::optional<std::string> unescapeLevel(const std::string& level);

// Why the prefix can't be used (empty, an empty level, a wildcard, a level
// starting with '$' at the front, longer than 200 bytes), or nothing.
std::optional<std::string> prefixProblem(const std::string& prefix);

// Topics of one bridge: prefix and host as given (unescaped).
class Topics {
  public:
    Topics(std::string prefix, const std::string& host);
    const std::string& base() const { return base_; }  // <prefix>/<host escaped>
    std::string bridgeStatus() const { return base_ + "/status"; }
    std::string imu(const std::string& id) const { return tracker(id) + "/imu"; }
    std::string status(const std::string& id) const { return tracker(id) + "/status"; }
    std::string config(const std::string& id) const { return tracker(id) + "/config"; }
    std::string command(const std::string& id) const { return tracker(id) + "/command"; }
    // The filter that matches every tracker's command topic of this bridge.
    std::string commandFilter() const { return base_ + "/+/command"; }
    // The tracker id of a topic commandFilter() matched; nothing for any
    // other topic or an id that is not a valid escape.
    std::optional<std::string> commandTarget(const std::string& topic) const;

  private:
    std::string tracker(const std::string& id) const { return base_ + "/" + escapeLevel(id); }
    std::string base_;
};

}  // namespace bridge
