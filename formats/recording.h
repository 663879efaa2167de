// Recordings of tracker streams, sample by sample: the writer and the reader
// behind tracker_record, the configuration tool's Record action, Python's
// record and load, and the simulator's replay.
//
// Two formats:
// - MCAP: one file for all trackers. Per tracker id ID, ROS 2 messages in CDR
//   on /ID/imu/data (sensor_msgs/msg/Imu, with orientation; /ID/imu/data_raw
//   when the stream has none), /ID/imu/mag (sensor_msgs/msg/MagneticField,
//   tesla) and /ID/temperature (sensor_msgs/msg/Temperature), and the device
//   clock on /ID/device_time (quorvane_msgs/msg/DeviceTime). In RAW mode the
//   counts go, as sent, to /ID/raw (quorvane_msgs/msg/RawSample) instead of
//   the sensor_msgs channels (the device's orientation counts included; a
//   host filter's orientation over counts is not kept). The header stamps
//   and the log times are the host-mapped system time of the sample. The
//   tracker's configuration, calibration and firmware are a metadata record
//   named "quorvane.tracker" per tracker (tracker_meta.h). Topic names keep
//   what ROS 2 allows of the id (mcap_recording.h).
// - CSV: one file per tracker, the columns orientation_replay reads first,
//   then the rest of the sample, and a sidecar "<file>.meta" with the
//   tracker's description (see csv_recording.h).
// Both keep every field of FenlarkSampleEx but arrivalTime, and every value
// exactly (a system time from July 1970 on); readings of channels the
// configuration leaves out read back as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mcap.h"
#include "quorvane.h"

namespace formats {

enum class Format { Auto, Mcap, Csv };

// The format a path's extension names (".mcap", ".csv", any case) when
// format is Auto, else format. Throws FormatError naming the path otherwise.
Format resolveFormat(const std::string& path, Format format);

// What a recording knows about one tracker besides its samples.
struct TrackerMeta {
    std::string id;        // identification, 1 to 7 characters
    std::string port;      // where it was recorded, informative
    std::string firmware;  // "MAJOR.MINOR", empty when unknown
    bool hasConfig = false;
    SensorConfig config{};  // raw, channels and frequency matter to readers
    bool hasCalibration = false;
    CalibrationData calibration{};
    int filterProfile = -1;        // fenlarkGetFilterProfile's value, -1 unknown
    bool hostOrientation = false;  // quat filled by the host filter
};

// True when the samples of this tracker carry an orientation (the device's
// quaternion channel or the host filter).
bool hasOrientation(const TrackerMeta& meta);
// True when the samples are RAW counts.
bool isRaw(const TrackerMeta& meta);

// Writes samples as they come. Not thread-safe: the caller serialises.
class RecordingWriter {
  public:
    virtual ~RecordingWriter() = default;
    // Adds a tracker and returns its index for write(). Writes its
    // description at once. Throws WriteError.
    virtual std::size_t addTracker(const TrackerMeta& meta) = 0;
    // Appends one sample. Data reach the kernel at least every second
    // without a call to flush(). Throws WriteError.
    virtual void write(std::size_t tracker, const FenlarkSampleEx& sample) = 0;
    virtual void flush() = 0;
    // Completes the files (MCAP: summary and footer). Idempotent. Throws
    // WriteError.
    virtual void close() = 0;
    // The files written so far, one per tracker for CSV.
    virtual std::vector<std::string> files() const = 0;
};

// A writer for path in the given format. For CSV with more than one tracker
// (expectedTrackers > 1) each tracker's file is path's stem + "_" + id +
// ".csv"; with one, path itself. Throws FormatError for an unknown
// extension, WriteError when the file can't be created.
std::unique_ptr<RecordingWriter> createRecording(const std::string& path, Format format,
                                                 std::size_t expectedTrackers);

// Reads samples back in file order. Not thread-safe.
class RecordingReader {
  public:
    virtual ~RecordingReader() = default;
    // The trackers met so far; an MCAP reader knows those described before
    // the first chunk right after open.
    virtual const std::vector<TrackerMeta>& trackers() const = 0;
    // The next sample of any tracker; false at the end. Fills every field of
    // FenlarkSampleEx the file holds (the rest are 0); sample.timestamp is
    // the low 32 bits of ticks, as the library hands it out. Throws
    // FormatError naming the file (damage met on the way: the samples before
    // it have been returned).
    virtual bool next(std::size_t& tracker, FenlarkSampleEx& sample) = 0;
    // True when the file was cut short (all complete samples were returned).
    virtual bool truncated() const = 0;
};

// Opens a recording (format by extension, or by content when Auto and the
// extension says nothing). Throws FormatError naming the file and what is
// wrong: not a regular file, empty, foreign, no tracker samples in it, a CSV
// without the needed columns.
std::unique_ptr<RecordingReader> openRecording(const std::string& path,
                                               Format format = Format::Auto);

}  // namespace formats
