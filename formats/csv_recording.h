// CSV recordings: one file per tracker, one row per sample, one header line.
//
// Columns, orientation_replay's first so that it reads the file as it is:
//   t_s                  device time in s: ticks / 10000, written exactly
//   acc_x, acc_y, acc_z  m/s^2 (RAW: counts)
//   gyr_x, gyr_y, gyr_z  rad/s (RAW: counts)
//   mag_x, mag_y, mag_z  uT (RAW: counts)
//   temperature          deg C (RAW: counts)
//   quat_w .. quat_z     orientation Q_SW (world into sensor frame)
//   device_ticks         the device clock as sent (100 us, wraps at 2^32)
//   ticks                ticks counted on across wraps and reconnects
//   reconnects           reconnects of the stream before the sample
//   host_time            host monotonic clock when the tracker took it, s
//   system_time          the same instant on the system clock, s since 1970
// Floats are written with 9 significant digits and doubles with 17, so they
// read back to the same value. A channel the configuration leaves out is
// "nan" in the sensor columns (orientation_replay skips such readings) and
// empty in temperature and quat_* (no orientation: empty quat_*).
//
// The tracker's description (configuration, calibration, firmware) is a
// sidecar "<file>.meta" of key=value lines (tracker_meta.h), because a
// comment or a second table in the CSV itself would stop orientation_replay
// and other CSV readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recording.h"

namespace formats::csv {

// The header's column names, in order.
const std::vector<std::string>& columns();
// Those a CSV recording must have: orientation_replay's.
const std::vector<std::string>& requiredColumns();

// The sidecar of a recording at path.
std::string metaPath(const std::string& path);

// Writes one tracker's file and its sidecar. Not thread-safe.
class Writer {
  public:
    // Creates (or truncates) path and writes the header line and the
    // sidecar at once. Throws WriteError naming the file.
    Writer(const std::string& path, const TrackerMeta& meta);
    // Closes as close() does, swallowing errors.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends a row. Hands the rows to the kernel when the last hand-over is
    // a second old or more (steady clock). Throws WriteError.
    void write(const FenlarkSampleEx& sample);
    // Hands the rows written so far to the kernel. Throws WriteError.
    void flush();
    // Flushes and closes the file. Idempotent. Throws WriteError.
    void close();

    const std::string& path() const { return path_; }

  private:
    [[noreturn]] void fail(const char* what);

    std::string path_;
    TrackerMeta meta_;
    std::FILE* file_ = nullptr;
    std::string row_;
    std::chrono::steady_clock::time_point lastFlush_;
};

// Reads a CSV recording row by row, in bounded memory (one line of at most
// kMaxLineBytes and a read buffer). Not thread-safe.
class Reader {
  public:
    static constexpr std::size_t kMaxLineBytes = 1 << 20;

    // Opens path, reads the header and the sidecar when there is one.
    // Throws FormatError naming the file: not a regular file, empty, no
    // header line, missing or repeated columns, a sidecar that does not
    // read. Without a sidecar the tracker's id is the file name's stem and
    // nothing else is known.
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const TrackerMeta& meta() const { return meta_; }

    // The next row's sample; false at the end. sample.timestamp is the low
    // 32 bits of ticks (as the library hands it out); without a ticks
    // column, ticks is t_s in ticks. Columns the file lacks, and empty
    // fields, give 0, and so do channels the sidecar's configuration leaves
    // out. A last line cut short (no line end, or too few fields) is not
    // returned and sets truncated(). Throws FormatError naming the file,
    // line and column for a row that does not read.
    bool next(FenlarkSampleEx& sample);
    bool truncated() const { return truncated_; }
    const std::string& path() const { return path_; }

  private:
    struct Lines;

    std::string path_;
    TrackerMeta meta_;
    std::unique_ptr<Lines> lines_;
    std::vector<int> fieldOf_;  // per columns() entry, its field, -1 if absent
    std::size_t fieldCount_ = 0;
    std::vector<std::string_view> fields_;  // of the current line
    bool truncated_ = false;
};

}  // namespace formats::csv
