// Finding and opening the trackers a bridge publishes.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracker_feed.h"

namespace bridge {

// No tracker, or a named one that can't be found or opened; the message is
// for people and names the port or id (exit status 3).
class OpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct OpenChoice {
    std::vector<std::string> ports;  // opened in order first
    std::vector<std::string> ids;    // then these among the trackers found
    std::string host;                // what the config messages name
    std::string payload = "json";
    int batch = 1;
    std::size_t queue = 2000;
};

// The trackers of the choice, each opened on its own handle (its
// configuration as the tracker holds it) and described; every tracker found
// when no port or id is named. Throws OpenError. Blocks for discovery and
// the device commands (about 0.5 s per tracker).
std::vector<std::unique_ptr<TrackerFeed>> openTrackers(const OpenChoice& choice);

}  // namespace bridge
