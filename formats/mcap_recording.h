// The MCAP side of recording.h: the layout its header comment describes,
// written with mcap::Writer and read back with mcap::Reader.
//
// A sample's messages are written one after the other with the same log
// time, the device_time message last; the reader gathers a tracker's
// messages until its device_time message completes the sample. Channels are
// tied to their tracker by channel metadata (topics need not spell the id:
// ROS 2 topic names allow fewer characters, and two trackers may share an
// id; the second's topics end in "_2").
#pragma once

#include <memory>
#include <string>

#include "recording.h"

namespace formats {

// The channel metadata keys naming a channel's tracker: its id, and its
// index among the file's tracker descriptions (ids need not be unique).
extern const char* const kTrackerIdKey;
extern const char* const kTrackerIndexKey;
// The metadata record describing a tracker (tracker_meta.h).
extern const char* const kTrackerMetadataName;

// The topic prefix of a tracker id as ROS 2 accepts it: letters, digits and
// single underscores, not starting with a digit ("/QV00001").
std::string topicPrefix(const std::string& id);

std::unique_ptr<RecordingWriter> createMcapRecording(const std::string& path);
std::unique_ptr<RecordingReader> openMcapRecording(const std::string& path);

}  // namespace formats
