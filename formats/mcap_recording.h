// The MCAP side of recording.h: the layout its header comment describes,
// written with mcap::Writer and read back with mcap::Reader.
//
// A sample's messages are written one after the other with the same log
// time, the device_time message last; the reader gathers a tracker's
// messages until its device_time message completes the sample. Channels are
// tied to their tracker by the channel metadata entry "tracker_id" (topics
// need not spell the id: ROS 2 topic names allow fewer characters).
#pragma once

#include <memory>
#include <string>

#include "recording.h"

namespace formats {

// The channel metadata key naming a channel's tracker id.
extern const char* const kTrackerIdKey;
// The metadata record describing a tracker (tracker_meta.h).
extern const char* const kTrackerMetadataName;

// The topic prefix of a tracker id as ROS 2 accepts it: letters, digits and
// single underscores, not starting with a digit ("/QV00001").
std::string topicPrefix(const std::string& id);

std::unique_ptr<RecordingWriter> createMcapRecording(const std::string& path);
std::unique_ptr<RecordingReader> openMcapRecording(const std::string& path);

}  // namespace formats
