/*
 * Picks a recording format from a path's extension, or for reading from the file's first bytes,
 * and builds the matching writer or reader. MCAP is handed to createMcapRecording and
 * openMcapRecording. CSV is wrapped here: the writer keeps one csv::Writer per tracker, indexed in
 * the order addTracker was called, and the reader presents its single file as tracker 0.
 * openRecording looks at the file's content only when the name ends in neither .mcap nor .csv.
 */
#include "recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "csv_recording.h"
#include "mcap_recording.h"

namespace formats {
namespace {

constexpr char kMcapMagic[] = "\x89MCAP0\r\n";

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which are negative
    // as plain char on many platforms.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const std::string& end) {
    // The size test comes first so that s.size() - end.size() cannot wrap around on a short
    // string.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The folder of path, for the check that it can take a file.
std::string folderOf(const std::string& path) {
    // "a/b.csv" gives "a", "/x.csv" gives "/", and "x.csv" gives ".".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file name's part from a tracker id: letters, digits, '-' and '_'.
std::string fileSafe(const std::string& id) {
    std::string name = id;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return name;
}

class CsvRecordingWriter : public RecordingWriter {
  public:
    CsvRecordingWriter(const std::string& path, std::size_t expectedTrackers)
        : path_(path), expected_(expectedTrackers) {
        // The files come with their trackers; a folder that cannot take them
        // is better told now.
        const std::string folder = folderOf(path);
        if (::access(folder.c_str(), W_OK) != 0)
            throw WriteError(path + ": cannot create: " + std::strerror(errno));
    }

    std::size_t addTracker(const TrackerMeta& meta) override {
        std::string file = path_;
        // Once a second file is possible, every file, including the first, is named from the stem:
        // "run.CSV" with id "A:1" gives "run_A_1.csv", and a second tracker with the same id gives
        // "run_A_1_2.csv".
        if (expected_ > 1 || !writers_.empty()) {
            std::string stem = path_;
            if (endsWith(lower(stem), ".csv")) stem.resize(stem.size() - 4);
            file = stem + "_" + fileSafe(meta.id) + ".csv";
            // Only names already used by this writer count as taken; files already on disk are not
            // checked.
            for (int n = 2; taken(file); ++n)
                file = stem + "_" + fileSafe(meta.id) + "_" + std::to_string(n) + ".csv";
        }
        writers_.push_back(std::make_unique<csv::Writer>(file, meta));
        // The returned index is the writer's position in writers_, which write() uses to find it.
        return writers_.size() - 1;
    }

    void write(std::size_t tracker, const FenlarkSampleEx& sample) override {
        // An index that addTracker never returned is reported as a WriteError, not as an
        // out-of-range access.
        if (tracker >= writers_.size())
            throw WriteError(path_ + ": no tracker " + std::to_string(tracker));
        writers_[tracker]->write(sample);
    }

    void flush() override {
        for (auto& w : writers_) w->flush();
    }

    // Closes every file even when one fails; throws the first failure.
    void close() override {
        // Only the first failure's message survives; later failures are swallowed so that every
        // remaining file still gets closed.
        std::string failure;
        for (auto& w : writers_) {
            try {
                w->close();
            } catch (const WriteError& e) {
                if (failure.empty()) failure = e.what();
            }
        }
        if (!failure.empty()) throw WriteError(failure);
    }

    std::vector<std::string> files() const override {
        std::vector<std::string> paths;
        for (const auto& w : writers_) paths.push_back(w->path());
        return paths;
    }

  private:
    bool taken(const std::string& file) const {
        for (const auto& w : writers_)
            if (w->path() == file) return true;
        return false;
    }

    std::string path_;
    std::size_t expected_;
    std::vector<std::unique_ptr<csv::Writer>> writers_;
};

class CsvRecordingReader : public RecordingReader {
  public:
    explicit CsvRecordingReader(const std::string& path) : reader_(path) {
        trackers_.push_back(reader_.meta());
    }
    const std::vector<TrackerMeta>& trackers() const override { return trackers_; }
    bool next(std::size_t& tracker, FenlarkSampleEx& sample) override {
        // A CSV file holds a single tracker, so every sample belongs to index 0.
        tracker = 0;
        return reader_.next(sample);
    }
    bool truncated() const override { return reader_.truncated(); }

  private:
    csv::Reader reader_;
    std::vector<TrackerMeta> trackers_;
};

// Which format a file's first bytes say; Csv for anything but MCAP's magic.
Format sniff(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw FormatError(path + ": cannot open: " + std::strerror(errno));
    // A FIFO or a device would block or never end: the readers refuse them.
    if (!S_ISREG(st.st_mode)) return Format::Csv;
    std::ifstream in(path, std::ios::binary);
    // The size is sizeof kMcapMagic - 1 to leave out the literal's terminating null. A file
    // shorter than that reads fewer bytes, so gcount fails the test and the result is Csv.
    char head[sizeof kMcapMagic - 1] = {};
    in.read(head, sizeof head);
    return in.gcount() == sizeof head && std::memcmp(head, kMcapMagic, sizeof head) == 0
               ? Format::Mcap
               : Format::Csv;
}

}  // namespace

Format resolveFormat(const std::string& path, Format format) {
    if (format != Format::Auto) return format;
    const std::string name = lower(path);
    if (endsWith(name, ".mcap")) return Format::Mcap;
    if (endsWith(name, ".csv")) return Format::Csv;
    throw FormatError(path + ": unknown recording format: the name should end in .mcap or .csv");
}

bool hasOrientation(const TrackerMeta& meta) {
    // The quaternion channel bit counts only when a configuration was recorded; a host filter's
    // orientation counts either way.
    return (meta.hasConfig && (meta.config.channels & FENLARK_CHANNEL_QUATERNION)) ||
           meta.hostOrientation;
}

bool isRaw(const TrackerMeta& meta) {
    return meta.hasConfig && meta.config.raw;
}

std::unique_ptr<RecordingWriter> createRecording(const std::string& path, Format format,
                                                 std::size_t expectedTrackers) {
    // resolveFormat throws FormatError for an unknown extension before any file is created.
    if (resolveFormat(path, format) == Format::Mcap) return createMcapRecording(path);
    return std::make_unique<CsvRecordingWriter>(path, expectedTrackers);
}

std::unique_ptr<RecordingReader> openRecording(const std::string& path, Format format) {
    Format resolved = format;
    if (format == Format::Auto) {
        try {
            resolved = resolveFormat(path, format);
        } catch (const FormatError&) {
            resolved = sniff(path);
        }
    }
    if (resolved == Format::Mcap) return openMcapRecording(path);
    return std::make_unique<CsvRecordingReader>(path);
}

}  // namespace formats
