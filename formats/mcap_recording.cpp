/*
 * Writes and reads tracker recordings as MCAP files holding ROS 2 message schemas and CDR-encoded
 * messages. The writer describes each tracker with one metadata record and a set of channels
 * tagged with the tracker's id and index. It then writes each sample as one message per channel,
 * all with the same log time and the device_time message last. The reader learns trackers from
 * metadata records and channel tags as they turn up, and routes each message to a decoder by its
 * channel's schema name. It gathers a tracker's decoded parts until the device_time message
 * completes the sample. A tracker met first through its channels is added with its id alone and
 * replaced when its description arrives.
 */
#include "mcap_recording.h"

#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "ros_decoders.h"
#include "ros_messages.h"
#include "tracker_meta.h"

namespace formats {

// The writer puts these names into the file and the reader matches on them, so changing one makes
// files already written unreadable as tracker recordings.
const char* const kTrackerIdKey = "tracker_id";
const char* const kTrackerIndexKey = "tracker_index";
const char* const kTrackerMetadataName = "quorvane.tracker";

namespace {

constexpr const char* kSchemaEncoding = "ros2msg";
constexpr const char* kMessageEncoding = "cdr";
constexpr std::int32_t kAllSensors = ros::kSensorChannels;

enum class Kind { Imu, Mag, Temperature, Raw, Time };

bool anyOf(std::int32_t channels, std::int32_t mask) {
    return (channels & mask) != 0;
}

std::int32_t channelsOf(const TrackerMeta& meta) {
    // A tracker without a config is treated as having every sensor channel. Host orientation adds
    // the quaternion bit except on raw trackers.
    std::int32_t channels = meta.hasConfig ? meta.config.channels : kAllSensors;
    if (meta.hostOrientation && !isRaw(meta)) channels |= FENLARK_CHANNEL_QUATERNION;
    return channels;
}

class McapRecordingWriter : public RecordingWriter {
  public:
    explicit McapRecordingWriter(const std::string& path) : writer_(path, options()) {}

    // Writes the tracker's metadata record before its channels. The returned index equals
    // trackers_.size() before the push, which is the same number written under kTrackerIndexKey.
    // It also matches the position of this tracker's description among the file's tracker metadata
    // records, which is how the reader pairs them.
    std::size_t addTracker(const TrackerMeta& meta) override {
        Tracker t;
        t.meta = meta;
        t.channels = channelsOf(meta);
        t.raw = isRaw(meta);
        t.orientation = hasOrientation(meta) && !t.raw;
        std::string prefix = "/" + topicPrefix(meta.id);
        // Trackers whose ids clean to the same prefix get numbered suffixes. For example, "QV-1"
        // gives "/QV_1", then "QV 1" gives "/QV_1_2", and a third one gives "/QV_1_3".
        for (int n = 2; prefixes_.count(prefix); ++n)
            prefix = "/" + topicPrefix(meta.id) + "_" + std::to_string(n);
        prefixes_.insert(prefix);

        writer_.addMetadata({kTrackerMetadataName, trackerEntries(meta)});
        // Every channel carries these tags because a topic alone cannot name its tracker.
        const std::map<std::string, std::string> channelMeta = {
            {kTrackerIdKey, meta.id}, {kTrackerIndexKey, std::to_string(trackers_.size())}};
        auto channel = [&](const char* schema, const std::string& topic) {
            return writer_.addChannel(schemaId(schema), prefix + topic, kMessageEncoding,
                                      channelMeta);
        };
        // A raw tracker gets only the raw channel and device_time; its imu, mag and temperature
        // ids stay 0, so write() skips them.
        if (t.raw) {
            t.rawChannel = channel(ros::kRawSampleName, "/raw");
        } else {
            if (t.orientation || anyOf(t.channels, ros::kMotionChannels))
                t.imu = channel(ros::kImuName, t.orientation ? "/imu/data" : "/imu/data_raw");
            if (anyOf(t.channels,
                      FENLARK_CHANNEL_MAG_X | FENLARK_CHANNEL_MAG_Y | FENLARK_CHANNEL_MAG_Z))
                t.mag = channel(ros::kMagneticFieldName, "/imu/mag");
            if (anyOf(t.channels, FENLARK_CHANNEL_TEMPERATURE))
                t.temperature = channel(ros::kTemperatureName, "/temperature");
        }
        // Every tracker has a device_time channel because the reader completes a sample only when
        // this message arrives.
        t.time = channel(ros::kDeviceTimeName, "/device_time");
        trackers_.push_back(std::move(t));
        return trackers_.size() - 1;
    }

    void write(std::size_t tracker, const FenlarkSampleEx& s) override {
        // An index that addTracker() never returned is rejected before trackers_ is read.
        if (tracker >= trackers_.size())
            throw WriteError(writer_.path() + ": no tracker " + std::to_string(tracker));
        const Tracker& t = trackers_[tracker];
        const ros::Stamp stamp = ros::stampOf(s.systemTime);
        // Every message of one sample gets this same log and publish time in nanoseconds; the
        // reader uses it to tell samples apart.
        const std::uint64_t logTime = ros::nanosecondsOf(stamp);
        // Each encoder overwrites buffer_, so put() must run right after its encode and before the
        // next one.
        auto put = [&](std::uint16_t channel) {
            writer_.write(channel, logTime, logTime, buffer_.data(), buffer_.size());
        };
        if (t.raw) {
            try {
                ros::encodeRawSample(buffer_, s, stamp, t.meta.id, t.channels);
            } catch (const std::invalid_argument& e) {
                throw WriteError(writer_.path() + ": tracker " + t.meta.id + ": " + e.what());
            }
            put(t.rawChannel);
        }
        if (t.imu) {
            ros::encodeImu(buffer_, s.sample, stamp, t.meta.id, t.orientation, t.channels);
            put(t.imu);
        }
        if (t.mag) {
            ros::encodeMagneticField(buffer_, s.sample, stamp, t.meta.id);
            put(t.mag);
        }
        if (t.temperature) {
            ros::encodeTemperature(buffer_, s.sample, stamp, t.meta.id);
            put(t.temperature);
        }
        // Last: it completes the sample for the reader.
        ros::encodeDeviceTime(buffer_, s, stamp, t.meta.id);
        put(t.time);
    }

    void flush() override { writer_.flush(); }
    void close() override { writer_.close(); }
    std::vector<std::string> files() const override { return {writer_.path()}; }

  private:
    struct Tracker {
        TrackerMeta meta;
        std::int32_t channels = 0;
        bool raw = false;
        bool orientation = false;
        // Channel ids; 0 for a channel the tracker does not have.
        std::uint16_t imu = 0, mag = 0, temperature = 0, rawChannel = 0, time = 0;
    };

    // Writes the file with the ros2 profile.
    static mcap::Writer::Options options() {
        mcap::Writer::Options o;
        o.profile = "ros2";
        o.library = "quorvane";
        return o;
    }

    // Adds each schema to the file at most once. Later trackers reuse the cached id, so their
    // channels share one schema record.
    std::uint16_t schemaId(const char* name) {
        const auto it = schemas_.find(name);
        if (it != schemas_.end()) return it->second;
        const std::uint16_t id = writer_.addSchema(name, kSchemaEncoding, ros::definition(name));
        schemas_.emplace(name, id);
        return id;
    }

    mcap::Writer writer_;
    std::map<std::string, std::uint16_t> schemas_;
    std::set<std::string> prefixes_;
    std::vector<Tracker> trackers_;
    std::vector<std::uint8_t> buffer_;
};

class McapRecordingReader : public RecordingReader {
  public:
    // Accepts the file if it holds any tracker description in metadata already read or any channel
    // tagged with a tracker id. Otherwise it throws a FormatError, using a different message when
    // the file ends early.
    explicit McapRecordingReader(const std::string& path) : reader_(path) {
        reader_.readPreamble();
        learnTrackers();
        bool tracked = !trackers_.empty();
        for (const auto& [id, channel] : reader_.channels())
            tracked = tracked || channel.metadata.count(kTrackerIdKey) > 0;
        if (!tracked) {
            throw FormatError(path + (reader_.truncated()
                                          ? ": cut short before any tracker was described"
                                          : ": no tracker samples in it (no channel or "
                                            "metadata of a tracker recording)"));
        }
    }

    const std::vector<TrackerMeta>& trackers() const override { return trackers_; }

    // Returns one complete sample per call, or false at the end of the file.
    bool next(std::size_t& tracker, FenlarkSampleEx& sample) override {
        mcap::Message message;
        while (reader_.next(message)) {
            // Descriptions can appear between messages, so they are picked up before each message
            // is routed.
            learnTrackers();
            const Route& route = routeOf(message.channelId);
            // Messages on channels that are untagged, use a schema name other than the five
            // listed, or use a non-CDR encoding are skipped.
            if (route.tracker == kNoTracker) continue;
            Pending& p = pending_[route.tracker];
            // Parts of a sample whose device_time never came (none in files
            // this writer wrote) are dropped.
            if (p.any && p.logTime != message.logTime) p = Pending{};
            p.any = true;
            p.logTime = message.logTime;
            // Each decoder fills its own part of the pending sample, and parts build up until
            // device_time arrives.
            const ros::Decoded decoded = decode(route, message, p.sample);
            if (route.kind != Kind::Time) continue;
            sample = p.sample;
            // The 32-bit timestamp is the low half of the device ticks; for example, ticks
            // 0x100000005 give 5.
            sample.sample.timestamp = static_cast<std::uint32_t>(sample.ticks);
            // systemTime comes from the device_time message's stamp, not from the log time.
            sample.systemTime = ros::secondsOf(decoded.stamp);
            tracker = route.tracker;
            p = Pending{};
            return true;
        }
        // Picks up descriptions read after the last message, so trackers() is complete once next()
        // returns false.
        learnTrackers();
        return false;
    }

    bool truncated() const override { return reader_.truncated(); }

  private:
    // The sentinel route marks a channel that belongs to no tracker; it is cached like any other
    // route.
    static constexpr std::size_t kNoTracker = std::numeric_limits<std::size_t>::max();

    struct Route {
        std::size_t tracker = kNoTracker;
        Kind kind = Kind::Time;
    };
    struct Pending {
        bool any = false;
        std::uint64_t logTime = 0;
        FenlarkSampleEx sample{};
    };

    // Takes the tracker descriptions read since the last call. The n-th
    // description is the writer's tracker n.
    void learnTrackers() {
        const std::vector<mcap::Metadata>& all = reader_.metadata();
        // metadataSeen_ makes each call look only at records not yet examined. described_ counts
        // only tracker descriptions, so other metadata records do not shift the indexes. The index
        // is compared as text, the same form channels carry under kTrackerIndexKey.
        for (; metadataSeen_ < all.size(); ++metadataSeen_) {
            const mcap::Metadata& m = all[metadataSeen_];
            if (m.name != kTrackerMetadataName) continue;
            TrackerMeta meta = trackerFromEntries(
                m.entries, reader_.path() + ": metadata '" + kTrackerMetadataName + "'");
            const std::string index = std::to_string(described_++);
            const auto known = byIndex_.find(index);
            if (known != byIndex_.end()) {
                // Its channels came first: the description replaces the id.
                trackers_[known->second] = std::move(meta);
            } else {
                byIndex_.emplace(index, addTracker(std::move(meta)));
            }
        }
    }

    // Keeps pending_ the same length as trackers_. Because emplace never overwrites, byId_ keeps
    // the first tracker of a repeated id.
    std::size_t addTracker(TrackerMeta meta) {
        byId_.emplace(meta.id, trackers_.size());
        trackers_.push_back(std::move(meta));
        pending_.emplace_back();
        return trackers_.size() - 1;
    }

    // The tracker of a channel: by the writer's index (two trackers may
    // share an id), else by id; one without a description is added with
    // the id alone.
    std::size_t trackerOf(const std::map<std::string, std::string>& channelMeta) {
        // Does not throw, because routeOf() calls this only for channels that carry kTrackerIdKey.
        const std::string& id = channelMeta.at(kTrackerIdKey);
        const auto index = channelMeta.find(kTrackerIndexKey);
        // When the channel has an index, only the index is looked up, so a second tracker sharing
        // an id gets its own entry instead of the first tracker's.
        if (index != channelMeta.end()) {
            const auto known = byIndex_.find(index->second);
            if (known != byIndex_.end()) return known->second;
        } else {
            const auto known = byId_.find(id);
            if (known != byId_.end()) return known->second;
        }
        TrackerMeta meta;
        meta.id = id;
        const std::size_t tracker = addTracker(std::move(meta));
        // Registering the index lets a later description with that index replace this id-only
        // entry.
        if (index != channelMeta.end()) byIndex_.emplace(index->second, tracker);
        return tracker;
    }

    // Each channel id is resolved once and cached, including channels that lead to no tracker. A
    // channel or schema the reader does not know also yields no tracker.
    const Route& routeOf(std::uint16_t channelId) {
        const auto known = routes_.find(channelId);
        if (known != routes_.end()) return known->second;
        Route route;
        const mcap::Channel* channel = reader_.channel(channelId);
        const mcap::Schema* schema = channel ? reader_.schema(channel->schemaId) : nullptr;
        static const std::map<std::string, Kind> kKinds = {
            {ros::kImuName, Kind::Imu},
            {ros::kMagneticFieldName, Kind::Mag},
            {ros::kTemperatureName, Kind::Temperature},
            {ros::kRawSampleName, Kind::Raw},
            {ros::kDeviceTimeName, Kind::Time}};
        if (channel && schema && channel->messageEncoding == kMessageEncoding) {
            const auto kind = kKinds.find(schema->name);
            const auto id = channel->metadata.find(kTrackerIdKey);
            if (kind != kKinds.end() && id != channel->metadata.end()) {
                route.kind = kind->second;
                route.tracker = trackerOf(channel->metadata);
            }
        }
        return routes_.emplace(channelId, route).first->second;
    }

    // Dispatches on the route's kind and writes into the pending sample. The orientation flag and
    // the raw channel set that the decoders report are not used. A decoder's FormatError is
    // rethrown with the file, the message's sequence number and its topic, or "?" when the channel
    // is unknown.
    ros::Decoded decode(const Route& route, const mcap::Message& m, FenlarkSampleEx& s) {
        const std::string_view data = m.data;
        try {
            switch (route.kind) {
                case Kind::Imu: {
                    bool orientation;
                    return ros::decodeImu(data, s.sample, orientation);
                }
                case Kind::Mag:
                    return ros::decodeMagneticField(data, s.sample);
                case Kind::Temperature:
                    return ros::decodeTemperature(data, s.sample);
                case Kind::Raw: {
                    std::int32_t channels;
                    return ros::decodeRawSample(data, s, channels);
                }
                case Kind::Time:
                    break;
            }
            // Kind::Time leaves the switch and decodes here, which also gives the switch a return
            // for every kind.
            return ros::decodeDeviceTime(data, s);
        } catch (const FormatError& e) {
            const mcap::Channel* channel = reader_.channel(m.channelId);
            throw FormatError(reader_.path() + ": message " + std::to_string(m.sequence) + " on " +
                              (channel ? channel->topic : std::string("?")) + ": " + e.what());
        }
    }

    mcap::Reader reader_;
    std::vector<TrackerMeta> trackers_;
    std::map<std::string, std::size_t> byId_;     // the first tracker of each id
    std::map<std::string, std::size_t> byIndex_;  // by the writer's index, as text
    std::size_t described_ = 0;                   // descriptions met
    std::map<std::uint16_t, Route> routes_;
    std::vector<Pending> pending_;
    // Counts the reader's metadata records already examined by learnTrackers(), tracker
    // descriptions or not.
    std::size_t metadataSeen_ = 0;
};

}  // namespace

// Each run of characters that are not letters or digits becomes one '_'; leading and trailing
// underscores are dropped. For example, "QV-00 01" gives "QV_00_01", and "7 a" gives
// "tracker_7_a".
std::string topicPrefix(const std::string& id) {
    std::string name;
    for (const char c : id) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (ok) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())))
        name = "tracker_" + name;
    // Only an empty name reaches this with a trailing '_'. For example, "--" cleans to "", becomes
    // "tracker_", and is trimmed to "tracker".
    if (name.back() == '_') name.pop_back();
    return name;
}

std::unique_ptr<RecordingWriter> createMcapRecording(const std::string& path) {
    return std::make_unique<McapRecordingWriter>(path);
}

// The constructor throws a FormatError for a file with no tracker in it.
std::unique_ptr<RecordingReader> openMcapRecording(const std::string& path) {
    return std::make_unique<McapRecordingReader>(path);
}

}  // namespace formats
