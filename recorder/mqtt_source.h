// Trackers heard from tracker_bridge over MQTT as sample sources: one
// connection to the broker for all of them, subscribed to the bridges'
// topics. Each tracker that a bridge's retained config message announces
// within the discovery wait becomes a source; its samples (JSON) are taken
// in seq order, a repeat (sent again after a bridge's reconnect) dropped.
// The samples keep the host-mapped times the bridges stamped them with, so
// trackers on several machines line up as well as those machines' clocks do.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_options.h"
#include "sample_source.h"

namespace Recorder {

struct MqttChoice {
    std::string url;                    // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string filter = "quorvane/#";  // the bridges' topics
    std::string username;
    std::optional<std::string> password;
    std::string caFile;
    // How long to listen for the trackers' config messages; the wait ends
    // early half a second after the last new one.
    std::chrono::milliseconds discovery{3000};
};

// Connects, listens for the trackers and returns a source for each. Throws
// SourceError (tracker_source.h) when the broker can't be reached or refuses
// the credentials, when no tracker was heard, or when one publishes CDR
// (only JSON samples carry what a recording needs). Blocks for the
// discovery wait.
std::vector<std::unique_ptr<SampleSource>> openMqttSources(const MqttChoice& choice);

// The choice of tracker_record's --mqtt options, with the password from
// --password-file or QUORVANE_MQTT_PASSWORD. Throws SourceError for a
// password file that can't be read, and when the recorder was built without
// MQTT (libmosquitto).
std::vector<std::unique_ptr<SampleSource>> openMqttSources(const Options& options);

}  // namespace Recorder
