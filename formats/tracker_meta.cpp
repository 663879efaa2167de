/*
 * Converts a TrackerMeta to a map of text entries and back, and converts such a map to key=value
 * text and back. Writing always fills the fixed keys and adds the config.* and calibration.* keys
 * only when their has-flags are set. The ten calibration arrays go through kCalibrationFields, a
 * table of byte offsets into CalibrationData, so both directions walk the same fields in the same
 * order. Reading goes through Entries, which pairs the map with the where prefix and throws
 * FormatError naming the key. A config or calibration group is read as a whole once any one of its
 * keys is present.
 */
#include "tracker_meta.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "csv_fields.h"

namespace formats {
namespace {

// One float array of CalibrationData: its entry name after "calibration.", its start as a byte
// offset, and its length of 9 or 3 floats.
struct CalibrationField {
    const char* name;
    std::size_t offset;  // in CalibrationData
    int count;
};

constexpr CalibrationField kCalibrationFields[] = {
    {"AR", offsetof(CalibrationData, AR), 9}, {"Ab", offsetof(CalibrationData, Ab), 3},
    {"Ak", offsetof(CalibrationData, Ak), 3}, {"GR", offsetof(CalibrationData, GR), 9},
    {"Gb", offsetof(CalibrationData, Gb), 3}, {"Gk", offsetof(CalibrationData, Gk), 3},
    {"GK", offsetof(CalibrationData, GK), 9}, {"MR", offsetof(CalibrationData, MR), 9},
    {"Mb", offsetof(CalibrationData, Mb), 3}, {"Mk", offsetof(CalibrationData, Mk), 3},
};

// Adds the field's byte offset to the struct's address; the pointer is into c, so c must outlive
// it.
float* calibrationValues(CalibrationData& c, const CalibrationField& f) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&c) + f.offset);
}

std::string floats(const float* v, int count) {
    std::string text;
    char buffer[32];
    for (int i = 0; i < count; ++i) {
        // Nine significant digits read back to the same float, e.g. 0.1f prints as 0.100000001.
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v[i]));
        if (i) text += ' ';
        text += buffer;
    }
    return text;
}

// Holds references to the map and the where text, so both must outlive it; trackerFromEntries
// keeps it local for that reason.
class Entries {
  public:
    Entries(const std::map<std::string, std::string>& entries, const std::string& where)
        : entries_(entries), where_(where) {}

    // Null when absent; serves both as a presence test and for the value.
    const std::string* find(const std::string& key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }

    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        throw FormatError(where_ + ": entry '" + key + "': " + what);
    }

    // Parses the trimmed value as a whole number in [min, max], e.g. "0x7ff" or "7ff" with base 16
    // both give 2047. Any character left after the number rejects the value. The cast to T keeps
    // the value only because every caller passes bounds that fit T.
    template <typename T>
    T integer(const std::string& key, long long min, long long max, int base = 10) const {
        const std::string* text = find(key);
        if (!text) fail(key, "missing");
        std::string_view s = csv::trimBlanks(*text);
        // Only a lowercase prefix is dropped; "0X7ff" stops at the X and fails.
        if (base == 16 && s.substr(0, 2) == "0x") s.remove_prefix(2);
        long long value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
        if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < min ||
            value > max)
            fail(key, "'" + *text + "' is not a whole number from " + std::to_string(min) + " to " +
                          std::to_string(max));
        return static_cast<T>(value);
    }

    // Reads exactly count blank-separated floats into out, writing as it goes. With count 3, "1 2
    // 3" fills three values, "1 2" fails at the third and "1 2 3 4" fails on the leftover text.
    void floats(const std::string& key, float* out, int count) const {
        const std::string* text = find(key);
        if (!text) fail(key, "missing");
        std::string_view s = *text;
        for (int i = 0; i < count; ++i) {
            s = csv::trimBlanks(s);
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out[i]);
            if (ec != std::errc())
                fail(key, "'" + *text + "' is not " + std::to_string(count) + " numbers");
            s.remove_prefix(static_cast<std::size_t>(end - s.data()));
        }
        if (!csv::trimBlanks(s).empty())
            fail(key, "'" + *text + "' is not " + std::to_string(count) + " numbers");
    }

  private:
    // Not owned: views of the caller's objects.
    const std::map<std::string, std::string>& entries_;
    const std::string& where_;
};

}  // namespace

// The map keeps its keys sorted, so entriesText writes them in that order.
std::map<std::string, std::string> trackerEntries(const TrackerMeta& meta) {
    std::map<std::string, std::string> e;
    e["id"] = meta.id;
    e["port"] = meta.port;
    e["firmware"] = meta.firmware;
    e["filter_profile"] = std::to_string(meta.filterProfile);
    // Written as 1 or 0, the only values the reader's range allows.
    e["host_orientation"] = meta.hostOrientation ? "1" : "0";
    if (meta.hasConfig) {
        const SensorConfig& c = meta.config;
        char mask[16];
        // Hexadecimal with "0x", which integer() strips when reading with base 16; eleven channel
        // bits give 0x7ff.
        std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(c.channels));
        e["config.channels"] = mask;
        e["config.frequency"] = std::to_string(c.frequency);
        e["config.mag_divider"] = std::to_string(c.magDivider);
        e["config.raw"] = std::to_string(c.raw);
        e["config.ascii"] = std::to_string(c.ascii);
        e["config.auto_start"] = std::to_string(c.autoStart);
    }
    if (meta.hasCalibration) {
        // A copy, because calibrationValues needs a non-const reference.
        CalibrationData c = meta.calibration;
        for (const CalibrationField& f : kCalibrationFields)
            e[std::string("calibration.") + f.name] = floats(calibrationValues(c, f), f.count);
    }
    return e;
}

TrackerMeta trackerFromEntries(const std::map<std::string, std::string>& entries,
                               const std::string& where) {
    const Entries e(entries, where);
    TrackerMeta meta;
    const std::string* id = e.find("id");
    // fail() throws, so *id below is never null.
    if (!id || id->empty() || id->size() > 7) e.fail("id", "missing, or not 1 to 7 characters");
    meta.id = *id;
    // Absent optional entries leave TrackerMeta's defaults.
    if (const std::string* port = e.find("port")) meta.port = *port;
    if (const std::string* firmware = e.find("firmware")) meta.firmware = *firmware;
    if (e.find("filter_profile")) meta.filterProfile = e.integer<int>("filter_profile", -1, 255);
    if (e.find("host_orientation"))
        meta.hostOrientation = e.integer<int>("host_orientation", 0, 1) != 0;

    static const char* const kConfigKeys[] = {"config.channels",    "config.frequency",
                                              "config.mag_divider", "config.raw",
                                              "config.ascii",       "config.auto_start"};
    // A count above zero makes every config key required.
    int configKeys = 0;
    for (const char* key : kConfigKeys) configKeys += e.find(key) ? 1 : 0;
    if (configKeys > 0) {
        // integer() names the first missing one.
        SensorConfig& c = meta.config;
        // The bounds fit the target types: 2047 fits uint16_t and 7 fits uint8_t.
        c.channels = e.integer<std::int32_t>("config.channels", 0, 0x7FF, 16);
        c.frequency = e.integer<std::uint16_t>("config.frequency", 0, 2047);
        c.magDivider = e.integer<std::uint8_t>("config.mag_divider", 0, 7);
        c.raw = e.integer<unsigned>("config.raw", 0, 1) & 1;
        c.ascii = e.integer<unsigned>("config.ascii", 0, 1) & 1;
        c.autoStart = e.integer<unsigned>("config.auto_start", 0, 1) & 1;
        meta.hasConfig = true;
    }

    int calibrationKeys = 0;
    for (const CalibrationField& f : kCalibrationFields)
        calibrationKeys += e.find(std::string("calibration.") + f.name) ? 1 : 0;
    // Any calibration key present makes all ten required; floats() reports the first one missing
    // in table order.
    if (calibrationKeys > 0) {
        for (const CalibrationField& f : kCalibrationFields)
            e.floats(std::string("calibration.") + f.name, calibrationValues(meta.calibration, f),
                     f.count);
        meta.hasCalibration = true;
    }
    return meta;
}

std::string entriesText(const std::map<std::string, std::string>& entries) {
    std::string text = "# quorvane tracker recording: key=value\n";
    for (const auto& [key, value] : entries) {
        std::string line = key + "=" + value;
        // Turning line breaks into blanks keeps each entry on one line, so entriesFromText reads
        // it back as one entry.
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        text += line + "\n";
    }
    return text;
}

std::map<std::string, std::string> entriesFromText(const std::string& text,
                                                   const std::string& where) {
    std::map<std::string, std::string> entries;
    std::string_view rest = text;
    int lineNumber = 0;
    while (!rest.empty()) {
        // For a last line without '\n', find gives npos: substr takes the rest and remove_prefix
        // empties it, which ends the loop.
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++lineNumber;
        // Accepts CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (csv::trimBlanks(line).empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw FormatError(where + ":" + std::to_string(lineNumber) + ": not a key=value line");
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Only the key is
        // trimmed. A repeated key keeps its last value.
        entries[std::string(csv::trimBlanks(line.substr(0, eq)))] =
            std::string(line.substr(eq + 1));
    }
    return entries;
}

}  // namespace formats
