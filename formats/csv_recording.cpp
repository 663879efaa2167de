/*
 * Writes and reads tracker recordings: a CSV with the columns of columns() plus a ".meta" sidecar
 * describing the tracker. Writer creates the CSV, writes the sidecar and then the header, and
 * appends one row per sample, flushing once a second has passed; the first failed write closes the
 * file so that later writes throw. Reader refuses non-regular or empty files, takes the first
 * non-blank line as the header and maps known column names to fields. It then loads the sidecar or
 * derives an id from the file name, and turns each complete row back into a sample. Both use the
 * sidecar's channel mask to decide which values count as absent.
 */
#include "csv_recording.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string_view>

#include "csv_fields.h"
#include "tracker_meta.h"

namespace formats::csv {
namespace {

// Column indexes into columns().
enum Column : int {
    // The values are positions in columns(): kAcc is 1 to 3, kTemperature 10, kQuat 11 to 14,
    // kSystemTime 19, and kColumnCount 20, the list's length.
    kTime,
    kAcc,  // 3 columns from here
    kGyr = kAcc + 3,
    kMag = kGyr + 3,
    kTemperature = kMag + 3,
    kQuat,  // 4 columns from here
    kDeviceTicks = kQuat + 4,
    kTicks,
    kReconnects,
    kHostTime,
    kSystemTime,
    kColumnCount
};

// Used to rebuild ticks from t_s when a file has no ticks column.
constexpr double kTicksPerSecond = 10000.0;  // device clock: 100 us per tick
constexpr std::size_t kReadBlock = 1 << 16;
constexpr std::size_t kWriteBuffer = 1 << 16;
// A sidecar larger than this is refused as not being a description.
constexpr long kMaxMetaBytes = 1 << 16;  // a sidecar is a few hundred bytes

constexpr std::int32_t kAccBits = FENLARK_CHANNEL_ACC_X;  // x; y and z follow
constexpr std::int32_t kGyrBits = FENLARK_CHANNEL_GYR_X;
constexpr std::int32_t kMagBits = FENLARK_CHANNEL_MAG_X;

// The channels a sample of this tracker carries (all when unknown).
std::int32_t carried(const TrackerMeta& meta) {
    return meta.hasConfig ? meta.config.channels : 0x3FF;
}

// Writes the comma before the value, so every column after the first goes through here or
// appendDouble; "%.9g" gives enough digits for a float to read back exactly. absent is "nan" for
// sensor axes and empty for temperature and quaternion.
void appendFloat(std::string& row, float value, bool present, const char* absent) {
    row += ',';
    if (!present) {
        row += absent;
        return;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    row += buffer;
}

void appendDouble(std::string& row, double value) {
    char buffer[40];
    // %.17g gives enough digits for a double to read back exactly.
    std::snprintf(buffer, sizeof buffer, ",%.17g", value);
    row += buffer;
}

// "logs/ab.csv" gives "ab" and "a.b.csv" gives "a.b", while ".hidden" stays whole because a
// leading dot is not taken as an extension.
std::string stem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Keeps at most 24 bytes, shows control and non-ASCII bytes as '?', and adds "..." when the field
// was cut; used in error messages.
std::string excerpt(std::string_view field) {
    constexpr std::size_t kShown = 24;
    std::string text(field.substr(0, kShown));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return "'" + text + (field.size() > kShown ? "...'" : "'");
}

}  // namespace

const std::vector<std::string>& columns() {
    static const std::vector<std::string> names = {
        "t_s",    "acc_x",        "acc_y", "acc_z",       "gyr_x",     "gyr_y",      "gyr_z",
        "mag_x",  "mag_y",        "mag_z", "temperature", "quat_w",    "quat_x",     "quat_y",
        "quat_z", "device_ticks", "ticks", "reconnects",  "host_time", "system_time"};
    return names;
}

const std::vector<std::string>& requiredColumns() {
    // The first 10 columns, t_s to mag_z; a file lacking any of them is refused.
    static const std::vector<std::string> names(columns().begin(),
                                                columns().begin() + kTemperature);
    return names;
}

std::string metaPath(const std::string& path) {
    return path + ".meta";
}

// ---------------------------------------------------------------- Writer

Writer::Writer(const std::string& path, const TrackerMeta& meta)
    : path_(path), meta_(meta), lastFlush_(std::chrono::steady_clock::now()) {
    // "wb" empties any file already there.
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw WriteError(path + ": cannot create: " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);

    // The sidecar first: a CSV without it still reads, the other way round
    // a recording would lack its description.
    const std::string sidecar = metaPath(path);
    const std::string text = entriesText(trackerEntries(meta));
    std::FILE* meta_file = std::fopen(sidecar.c_str(), "wb");
    if (!meta_file) {
        // errno is saved before fclose can change it.
        const int err = errno;
        std::fclose(file_);
        file_ = nullptr;
        throw WriteError(sidecar + ": cannot create: " + std::strerror(err));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), meta_file) == text.size();
    const int err = errno;
    if (std::fclose(meta_file) != 0 || !written) {
        const int closeErr = errno;
        std::fclose(file_);
        file_ = nullptr;
        // Reports the write's error when fwrite fell short, and otherwise the close's error.
        throw WriteError(sidecar + ": cannot write: " + std::strerror(written ? closeErr : err));
    }

    std::string header;
    for (const std::string& name : columns()) header += (header.empty() ? "" : ",") + name;
    header += '\n';
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) fail("cannot write");
    // Flushed at once, so even a recording with no rows has its header in the file.
    flush();
}

Writer::~Writer() {
    try {
        close();
    } catch (const WriteError&) {
        // Callers who want to know call close().
    }
}

void Writer::fail(const char* what) {
    const int err = errno;
    // What reached the kernel stays; the rest cannot be written anyway.
    std::FILE* file = file_;
    // file_ is cleared first, so later write() calls throw "closed", and flush() and close() do
    // nothing.
    file_ = nullptr;
    if (file) std::fclose(file);
    throw WriteError(path_ + ": " + what + ": " + std::strerror(err));
}

void Writer::write(const FenlarkSampleEx& s) {
    if (!file_) throw WriteError(path_ + ": the recording is closed");
    const std::int32_t channels = carried(meta_);
    row_.clear();
    char time[32];
    // Integer arithmetic keeps the time exact: ticks 123456 is written as "12.3456".
    std::snprintf(time, sizeof time, "%" PRIu64 ".%04u", s.ticks / 10000,
                  static_cast<unsigned>(s.ticks % 10000));
    row_ += time;
    for (int i = 0; i < 3; ++i)
        appendFloat(row_, s.sample.acc[i], channels & (kAccBits << i), "nan");
    for (int i = 0; i < 3; ++i)
        appendFloat(row_, s.sample.gyr[i], channels & (kGyrBits << i), "nan");
    for (int i = 0; i < 3; ++i)
        appendFloat(row_, s.sample.mag[i], channels & (kMagBits << i), "nan");
    appendFloat(row_, s.sample.temperature, channels & FENLARK_CHANNEL_TEMPERATURE, "");
    const bool orientation = hasOrientation(meta_);
    for (int i = 0; i < 4; ++i) appendFloat(row_, s.sample.quat[i], orientation, "");
    char clock[80];
    std::snprintf(clock, sizeof clock, ",%" PRIu32 ",%" PRIu64 ",%" PRIu32, s.rawTicks, s.ticks,
                  s.reconnects);
    row_ += clock;
    appendDouble(row_, s.hostTime);
    appendDouble(row_, s.systemTime);
    row_ += '\n';
    if (std::fwrite(row_.data(), 1, row_.size(), file_) != row_.size()) fail("cannot write");
    // Checked only when a row is written; with no rows, nothing is flushed until close().
    if (std::chrono::steady_clock::now() - lastFlush_ >= std::chrono::seconds(1)) flush();
}

void Writer::flush() {
    if (!file_) return;
    if (std::fflush(file_) != 0) fail("cannot write");
    lastFlush_ = std::chrono::steady_clock::now();
}

void Writer::close() {
    if (!file_) return;
    flush();
    std::FILE* file = file_;
    // Cleared before fclose, so a failed close is reported once and never tried again.
    file_ = nullptr;
    if (std::fclose(file) != 0) throw WriteError(path_ + ": cannot close: " + std::strerror(errno));
}

// ---------------------------------------------------------------- Reader

// Lines of a file, read in blocks; a line is at most kMaxLineBytes.
struct Reader::Lines {
    std::FILE* file = nullptr;
    std::string buffer;
    std::size_t start = 0;  // of the next line in buffer
    bool eof = false;
    std::uint64_t number = 0;  // of the last line returned, from 1

    ~Lines() {
        if (file) std::fclose(file);
    }

    // The next line without its line end; complete tells whether it had
    // one. False at the end of the file. Throws FormatError.
    bool next(const std::string& path, std::string_view& line, bool& complete) {
        for (;;) {
            const std::size_t end = buffer.find('\n', start);
            if (end != std::string::npos) {
                line = std::string_view(buffer).substr(start, end - start);
                start = end + 1;
                complete = true;
                ++number;
                return true;
            }
            // If there is no line end within kMaxLineBytes of unread data, the file is refused
            // rather than buffered whole.
            if (buffer.size() - start > kMaxLineBytes)
                throw FormatError(path + ":" + std::to_string(number + 1) +
                                  ": a line longer than " + std::to_string(kMaxLineBytes) +
                                  " bytes: not a CSV recording");
            if (eof) {
                if (start == buffer.size()) return false;
                // A last line without a line end is returned with complete set to false.
                line = std::string_view(buffer).substr(start);
                start = buffer.size();
                complete = false;
                ++number;
                return true;
            }
            // Drops the lines already returned, so the buffer holds at most one partial line plus
            // a block; a view returned earlier stays valid only until the next call.
            buffer.erase(0, start);
            start = 0;
            const std::size_t had = buffer.size();
            buffer.resize(had + kReadBlock);
            const std::size_t got = std::fread(buffer.data() + had, 1, kReadBlock, file);
            buffer.resize(had + got);
            // A short read means either the end of the file or an error; ferror tells them apart.
            if (got < kReadBlock) {
                if (std::ferror(file))
                    throw FormatError(path + ": read error: " + std::strerror(errno));
                eof = true;
            }
        }
    }
};

Reader::Reader(const std::string& path) : path_(path), lines_(std::make_unique<Lines>()) {
    // stat runs before opening, so directories, devices, FIFOs, sockets and empty files are
    // refused without being read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw FormatError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw FormatError(path + ": a directory, not a recording");
    if (!S_ISREG(st.st_mode))
        throw FormatError(path + ": not a regular file (a device, FIFO or socket)");
    if (st.st_size == 0) throw FormatError(path + ": empty file, not a recording");
    lines_->file = std::fopen(path.c_str(), "rb");
    if (!lines_->file) throw FormatError(path + ": cannot open: " + std::strerror(errno));

    std::string_view line;
    bool complete = false;
    bool found = false;
    while (lines_->next(path_, line, complete)) {
        // The byte-order mark is skipped only on the file's first line.
        if (lines_->number == 1 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            line.remove_prefix(kByteOrderMark.size());
        // Blank lines before the header are skipped.
        if (!trimBlanks(line).empty()) {
            found = true;
            break;
        }
    }
    if (!found) throw FormatError(path + ": no header line, not a CSV recording");
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
            throw FormatError(path + ": binary data in the first line, not a CSV recording");
    std::vector<std::string_view> header;
    splitFields(line, header);
    fieldCount_ = header.size();
    const std::vector<std::string>& names = columns();
    fieldOf_.assign(names.size(), -1);
    for (std::size_t f = 0; f < header.size(); ++f) {
        std::string_view name = header[f];
        // A name in double quotes matches too.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        // Unknown names are ignored; a column missing from the header keeps fieldOf_ at -1.
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (name != names[c]) continue;
            if (fieldOf_[c] >= 0)
                throw FormatError(path + ": column '" + names[c] + "' appears twice in the header");
            fieldOf_[c] = static_cast<int>(f);
        }
    }
    // requiredColumns() is the start of columns(), so index c names the same column in both.
    for (std::size_t c = 0; c < requiredColumns().size(); ++c)
        if (fieldOf_[c] < 0)
            throw FormatError(path + ": not a tracker recording: no column '" + names[c] +
                              "' in the header");

    const std::string sidecar = metaPath(path);
    if (std::FILE* f = std::fopen(sidecar.c_str(), "rb")) {
        // One byte more than allowed is read, so getting more than kMaxMetaBytes proves the
        // sidecar too long.
        std::string text(static_cast<std::size_t>(kMaxMetaBytes) + 1, '\0');
        const std::size_t got = std::fread(text.data(), 1, text.size(), f);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) throw FormatError(sidecar + ": read error");
        if (got > static_cast<std::size_t>(kMaxMetaBytes))
            throw FormatError(sidecar + ": longer than " + std::to_string(kMaxMetaBytes) +
                              " bytes, not a recording's description");
        text.resize(got);
        meta_ = trackerFromEntries(entriesFromText(text, sidecar), sidecar);
    } else {
        // With no sidecar, the id is the file name's stem cut to 7 characters, so "tracker-a.csv"
        // gives "tracker".
        meta_.id = stem(path).substr(0, 7);
    }
}

Reader::~Reader() = default;

bool Reader::next(FenlarkSampleEx& s) {
    std::string_view line;
    bool complete = false;
    do {
        // Once a row has been cut short, every later call returns false; blank complete lines are
        // skipped.
        if (truncated_ || !lines_->next(path_, line, complete)) return false;
    } while (trimBlanks(line).empty() && complete);
    // Every row of a recording ends with a line end: one without was cut
    // short by a crash, and its last number may be cut too.
    if (!complete) {
        // A blank last line without a line end also lands here and simply ends the reading.
        truncated_ = true;
        return false;
    }
    std::vector<std::string_view>& fields = fields_;
    splitFields(line, fields);
    const std::string where = path_ + ":" + std::to_string(lines_->number) + ": ";
    // Every row must have as many fields as the header, unknown columns included.
    if (fields.size() != fieldCount_)
        throw FormatError(where + std::to_string(fields.size()) + " fields, but the header has " +
                          std::to_string(fieldCount_));

    const std::vector<std::string>& names = columns();
    // The field of column c, empty when the file has none.
    auto field = [&](int c) {
        const int f = fieldOf_[static_cast<std::size_t>(c)];
        return f < 0 ? std::string_view() : fields[static_cast<std::size_t>(f)];
    };
    // An empty field returns false and leaves value unchanged; a leading '+' is removed because
    // from_chars does not accept it, and any text left unparsed is an error.
    auto number = [&](int c, auto& value) {
        std::string_view text = field(c);
        if (text.empty()) return false;
        if (text.front() == '+') text.remove_prefix(1);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            throw FormatError(where + "column '" + names[static_cast<std::size_t>(c)] +
                              "': not a number: " + excerpt(field(c)));
        return true;
    };

    // Reset first, so columns the file lacks and channels the tracker lacks read as zero.
    s = FenlarkSampleEx{};
    const std::int32_t channels = carried(meta_);
    auto floatColumn = [&](int c, float& value, bool present) {
        float v = 0.0f;
        // A field of an absent channel is still parsed, and a bad one still throws, but its value
        // is dropped.
        if (number(c, v) && present) value = v;
    };
    for (int i = 0; i < 3; ++i) {
        floatColumn(kAcc + i, s.sample.acc[i], channels & (kAccBits << i));
        floatColumn(kGyr + i, s.sample.gyr[i], channels & (kGyrBits << i));
        floatColumn(kMag + i, s.sample.mag[i], channels & (kMagBits << i));
    }
    floatColumn(kTemperature, s.sample.temperature, channels & FENLARK_CHANNEL_TEMPERATURE);
    // The quaternion is taken whenever its columns hold numbers, whatever the description says
    // about orientation.
    for (int i = 0; i < 4; ++i) floatColumn(kQuat + i, s.sample.quat[i], true);

    double t = -1;
    number(kTime, t);
    // A missing t_s leaves -1, and NaN fails every comparison, so both are refused, along with
    // values of 1e15 and more.
    if (!(t >= 0 && t < 1e15))
        throw FormatError(where + "column 't_s': the time must be finite and not negative, not " +
                          excerpt(field(kTime)));
    if (!number(kTicks, s.ticks))
        s.ticks = static_cast<std::uint64_t>(std::nearbyint(t * kTicksPerSecond));
    // The 32-bit timestamp is the low bits of ticks.
    s.sample.timestamp = static_cast<std::uint32_t>(s.ticks);
    // The remaining columns are optional; missing ones stay zero.
    number(kDeviceTicks, s.rawTicks);
    number(kReconnects, s.reconnects);
    number(kHostTime, s.hostTime);
    number(kSystemTime, s.systemTime);
    return true;
}

}  // namespace formats::csv
