// Trackers heard from tracker_bridge over MQTT as sample sources: one
// connection to the broker for all of them, subscribed to the bridges'
// topics. Each tracker becomes a source when its bridge's config message
// (retained, and sent again on each of the bridge's connections) announces
// it, at any time while the recording runs: a bridge started after the
// recorder is recorded from its first sample on. Its samples (JSON) are
// taken in seq order, a repeat (sent again after a bridge's reconnect)
// dropped; a sample of another run (the bridge started again, its seq
// counting from 0 anew) starts the order over. The samples keep the
// host-mapped times the bridges stamped them with, so trackers on several
// machines line up as well as those machines' clocks do.
//
// Samples that come before their tracker's config message (a subscription
// that catches a bridge mid-stream may see a sample first) are held, the
// newest kEarlyLimit of each tracker, for at most kEarlyTrackers trackers,
// and go to the tracker's source when the config comes. A tracker is never
// described from its samples alone: the recording's channels follow its
// configuration (RAW counts or SI values, which sensors, an orientation),
// which only the config message tells. So a tracker whose config never
// comes (a --topic that leaves the config topics out) is not recorded; a
// warning says so when its holding is full.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "record_options.h"
#include "sample_source.h"

namespace Recorder {

// Samples held per tracker until its config message comes: 2.5 s at
// 100 Hz, about 1 s at the line's limit.
constexpr std::size_t kEarlyLimit = 256;
// Trackers whose samples are held at once; the samples of more are dropped.
constexpr std::size_t kEarlyTrackers = 64;

struct MqttChoice {
    std::string url;                    // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string filter = "quorvane/#";  // the bridges' topics
    std::string username;
    std::optional<std::string> password;
    std::string caFile;
    // How long to wait for the connection to the broker.
    std::chrono::milliseconds connectWait{8000};
};

// Connects and subscribes; the finder hands out a source for each tracker
// announced from then on (takeNew), for as long as it or a source it handed
// out lives. A tracker that publishes CDR is left out with a warning (only
// JSON samples carry what a recording needs). Throws SourceError
// (tracker_source.h) when the broker can't be reached or refuses the
// credentials. Blocks until connected, up to connectWait.
std::unique_ptr<SourceFinder> openMqttTrackers(const MqttChoice& choice);

// The choice of tracker_record's --mqtt options, with the password from
// --password-file or QUORVANE_MQTT_PASSWORD. Throws SourceError for a
// password file that can't be read, and when the recorder was built without
// MQTT (libmosquitto).
std::unique_ptr<SourceFinder> openMqttTrackers(const Options& options);

}  // namespace Recorder
