/*
 * Turns samples, tracker and bridge status, and tracker configs into the bytes the bridge
 * publishes, and reads sample and config messages back for subscribers. The append helpers build
 * JSON text straight into a std::string in a fixed field order; CDR samples go to the ROS Imu
 * encoder instead. Two readers walk a pointer pair over the caller's string. JsonReader fills
 * BridgeSample fields directly and skips unknown fields, while JsonParser builds a JsonValue tree
 * that decodeConfigJson picks fields from. Both readers keep only their first failure reason and
 * refuse nesting past depth 8. parseCommand splits a short command text into at most two words.
 */
#include "payload.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ros_messages.h"

namespace bridge {

namespace {

// JSON has no NaN or infinity: such a value is written as null. The
// shortest text that reads back as the same value (float for the sensor
// values, double for the times): exact, and some ten times cheaper than
// printf's formatting, which was a good part of the bridge's own work.
template <typename T>
void appendFloat(std::string& out, T v) {
    // A non-finite value written as null reads back through JsonReader::number as NaN, so an
    // infinity comes back as NaN.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[40];
    // to_chars with no format or precision gives the shortest digits that parse back to the same
    // float or double.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t v) {
    // The largest uint64 has 20 decimal digits, so 24 bytes hold any value.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Writes n values as a JSON array; n is 3 for the vectors and 4 for the quaternion, matching the
// lengths JsonReader::floats demands.
void appendArray(std::string& out, const float* v, int n) {
    out += '[';
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        appendFloat(out, v[i]);
    }
    out += ']';
}

// The fields are written in a fixed order, but JsonReader::sample accepts them in any order.
void appendSample(std::string& out, const BridgeSample& b) {
    const SensorSample& s = b.ex.sample;
    out += "{\"run\":";
    appendUnsigned(out, b.run);
    out += ",\"seq\":";
    appendUnsigned(out, b.seq);
    out += ",\"ticks\":";
    appendUnsigned(out, b.ex.ticks);
    out += ",\"raw_ticks\":";
    appendUnsigned(out, b.ex.rawTicks);
    out += ",\"reconnects\":";
    appendUnsigned(out, b.ex.reconnects);
    out += ",\"time\":";
    appendFloat(out, b.ex.systemTime);
    out += ",\"host_time\":";
    appendFloat(out, b.ex.hostTime);
    out += ",\"acc\":";
    appendArray(out, s.acc, 3);
    out += ",\"gyr\":";
    appendArray(out, s.gyr, 3);
    out += ",\"mag\":";
    appendArray(out, s.mag, 3);
    out += ",\"quat\":";
    appendArray(out, s.quat, 4);
    out += ",\"temperature\":";
    appendFloat(out, s.temperature);
    out += '}';
}

// A JSON string with the characters JSON requires escaped.
void appendString(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Only the quote and the backslash need a backslash before them; bytes of 0x80 and above
        // pass through unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// A reader of the sample messages' JSON: objects, arrays, numbers, and
// strings, literals and nesting to skip unknown fields. Bounded depth.
class JsonReader {
  public:
    // Holds only pointers into text, so the string must outlive the reader and stay unchanged
    // while it is in use.
    explicit JsonReader(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}

    // The top level is either one sample object or a non-empty array of them, and the whole text
    // must be consumed. For example, "[{...},{...}]" gives two samples in order, while "{...} x"
    // fails with "text after the message".
    bool samples(std::vector<BridgeSample>& out) {
        space();
        if (peek() == '[') {
            ++p_;
            space();
            if (peek() == ']') return fail("an empty array");
            for (;;) {
                BridgeSample b;
                if (!sample(b)) return false;
                out.push_back(b);
                space();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                if (peek() == ']') {
                    ++p_;
                    break;
                }
                return fail("expected ',' or ']' in the array");
            }
        } else {
            BridgeSample b;
            if (!sample(b)) return false;
            out.push_back(b);
        }
        space();
        if (p_ != end_) return fail("text after the message");
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    // Returns '\0' at the end of the text, so every comparison against an expected character fails
    // there without a separate bounds check.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void space() {
        while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }
    // Only the first reason is kept; the innermost check fails first, and the callers above it
    // return false, so the reported message is the most specific one.
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    bool number(double& v) {
        space();
        // null stands for a non-finite value, as appendFloat writes it; it reads as NaN.
        if (p_ + 4 <= end_ && std::strncmp(p_, "null", 4) == 0) {
            p_ += 4;
            v = NAN;
            return true;
        }
        // strtod stops at the terminating NUL of the string at the latest.
        char* after = nullptr;
        v = std::strtod(p_, &after);
        if (after == p_ || after > end_) return fail("expected a number");
        p_ = after;
        return true;
    }

    // Demands exactly n numbers. For n = 3, the reader expects ',' after the first two numbers and
    // ']' after the third, so "[1,2]" fails at ']' where ',' was expected.
    bool floats(float* v, int n) {
        space();
        if (peek() != '[') return fail("expected an array of numbers");
        ++p_;
        for (int i = 0; i < n; ++i) {
            double d;
            if (!number(d)) return false;
            v[i] = static_cast<float>(d);
            space();
            if (peek() != (i + 1 < n ? ',' : ']')) return fail("an array of the wrong length");
            ++p_;
        }
        return true;
    }

    // Field names are taken byte for byte up to the closing quote, with no escape handling.
    bool key(std::string& k) {
        space();
        if (peek() != '"') return fail("expected a field name");
        ++p_;
        k.clear();
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\') return fail("an escape in a field name");
            k += *p_++;
        }
        if (p_ == end_) return fail("an unterminated field name");
        ++p_;
        space();
        if (peek() != ':') return fail("expected ':'");
        ++p_;
        return true;
    }

    // Skips any value (unknown fields), nested at most a few levels.
    bool skip(int depth = 0) {
        // The depth counts containers around the value being skipped: a field's value is at depth
        // 0, so nine nested levels inside it are refused.
        if (depth > 8) return fail("nested too deeply");
        space();
        const char c = peek();
        if (c == '"') {
            // A backslash also skips the byte after it, so an escaped quote does not end the
            // string.
            for (++p_; p_ < end_ && *p_ != '"'; ++p_)
                if (*p_ == '\\' && p_ + 1 < end_) ++p_;
            if (p_ == end_) return fail("an unterminated string");
            ++p_;
            return true;
        }
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            ++p_;
            space();
            if (peek() == close) {
                ++p_;
                return true;
            }
            for (;;) {
                // Inside an object, each element is a "name": pair, so the name is read and
                // discarded before the value is skipped.
                if (c == '{') {
                    std::string k;
                    if (!key(k)) return false;
                }
                if (!skip(depth + 1)) return false;
                space();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                if (peek() == close) {
                    ++p_;
                    return true;
                }
                return fail("a malformed array or object");
            }
        }
        for (const char* literal : {"true", "false"}) {
            const std::size_t n = std::strlen(literal);
            if (static_cast<std::size_t>(end_ - p_) >= n && std::strncmp(p_, literal, n) == 0) {
                p_ += n;
                return true;
            }
        }
        // Anything else must be a number; this also accepts null, because number() takes the
        // literal null.
        double d;
        return number(d);
    }

    // Fields may come in any order. A repeated known field overwrites the earlier value, and a
    // known field that is missing stays at its default.
    bool sample(BridgeSample& b) {
        space();
        if (peek() != '{') return fail("expected a sample object");
        ++p_;
        space();
        // An object with no fields is refused, although an object holding only unknown fields is
        // accepted.
        if (peek() == '}') return fail("an empty sample object");
        SensorSample& s = b.ex.sample;
        for (;;) {
            std::string k;
            if (!key(k)) return false;
            double d = 0;
            bool ok;
            // The vectors and the quaternion must be arrays of exactly 3 or 4 numbers; the
            // numbered fields below are read as doubles and then cast to the member's type.
            if (k == "acc") {
                ok = floats(s.acc, 3);
            } else if (k == "gyr") {
                ok = floats(s.gyr, 3);
            } else if (k == "mag") {
                ok = floats(s.mag, 3);
            } else if (k == "quat") {
                ok = floats(s.quat, 4);
            } else if (k == "run" || k == "seq" || k == "ticks" || k == "raw_ticks" ||
                       k == "reconnects" || k == "time" || k == "host_time" || k == "temperature") {
                ok = number(d);
                if (ok && k == "run") b.run = static_cast<std::uint32_t>(d);
                if (ok && k == "seq") b.seq = static_cast<std::uint64_t>(d);
                if (ok && k == "ticks") b.ex.ticks = static_cast<std::uint64_t>(d);
                // raw_ticks also sets the sample's own timestamp, so both carry the clock as the
                // tracker sent it.
                if (ok && k == "raw_ticks") {
                    b.ex.rawTicks = static_cast<std::uint32_t>(d);
                    s.timestamp = b.ex.rawTicks;
                }
                if (ok && k == "reconnects") b.ex.reconnects = static_cast<std::uint32_t>(d);
                if (ok && k == "time") b.ex.systemTime = d;
                if (ok && k == "host_time") b.ex.hostTime = d;
                if (ok && k == "temperature") s.temperature = static_cast<float>(d);
            } else {
                // Unknown fields are skipped whatever their kind, so later additions to the
                // message do not break older readers.
                ok = skip();
            }
            if (!ok) return false;
            space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() == '}') {
                ++p_;
                return true;
            }
            return fail("expected ',' or '}' in a sample");
        }
    }

    const char* p_;
    const char* end_;
    std::string error_;
};

// A JSON value, for the config message: numbers, strings (escapes of
// configJson's kind), true/false/null, arrays and objects, nested a few levels.
struct JsonValue {
    // The Bool kind stores 1 or 0 in number, so decodeConfigJson's number lambda can read true and
    // false as numbers.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> fields;

    // A linear search that returns the first field with this name, so when an object repeats a
    // name, the earlier value wins.
    const JsonValue* get(const std::string& name) const {
        for (const auto& [k, v] : fields)
            if (k == name) return &v;
        return nullptr;
    }
};

class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}
    // The caller's string must outlive the parser. Success requires one value followed only by
    // white space.
    bool parse(JsonValue& v) {
        if (!value(v, 0)) return false;
        space();
        // fail returns false, so this expression is true only at the end of the text.
        return p_ == end_ || fail("text after the message");
    }
    const std::string& error() const { return error_; }

  private:
    void space() {
        while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    // Checks the remaining length before comparing, so a word cut off at the end of the text does
    // not match.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::strncmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }
    // Expects p_ at the opening quote. Escapes are decoded as configJson writes them.
    bool string(std::string& out) {
        ++p_;  // the opening quote
        while (p_ < end_ && *p_ != '"') {
            if (*p_ != '\\') {
                out += *p_++;
                continue;
            }
            // A backslash as the last byte leaves the loop at the end of the text, which is then
            // reported as unterminated.
            if (++p_ == end_) break;
            const char e = *p_++;
            if (e == 'u') {
                if (end_ - p_ < 4) return fail("a short \\u escape");
                const unsigned code =
                    static_cast<unsigned>(std::strtoul(std::string(p_, 4).c_str(), nullptr, 16));
                p_ += 4;
                // Only ASCII code points are accepted, since a single char is appended and no
                // UTF-8 encoding is done.
                if (code > 0x7F) return fail("a \\u escape beyond ASCII");
                out += static_cast<char>(code);
            } else if (e == 'n') {
                out += '\n';
            } else if (e == 't') {
                out += '\t';
            } else {
                out += e;
            }
        }
        if (p_ == end_) return fail("an unterminated string");
        ++p_;
        return true;
    }
    // Depth 0 is the root. As in JsonReader::skip, a container deeper than 8 levels is refused.
    bool value(JsonValue& v, int depth) {
        if (depth > 8) return fail("nested too deeply");
        space();
        if (p_ == end_) return fail("a value is missing");
        const char c = *p_;
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return string(v.text);
        }
        if (c == '[' || c == '{') {
            const bool object = c == '{';
            v.kind = object ? JsonValue::Kind::Object : JsonValue::Kind::Array;
            ++p_;
            space();
            if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                ++p_;
                return true;
            }
            for (;;) {
                std::string name;
                if (object) {
                    space();
                    if (p_ == end_ || *p_ != '"') return fail("expected a field name");
                    if (!string(name)) return false;
                    space();
                    // p_ moves past the byte whether or not it is the colon, which is harmless
                    // because parsing stops on failure.
                    if (p_ == end_ || *p_++ != ':') return fail("expected ':'");
                }
                JsonValue item;
                if (!value(item, depth + 1)) return false;
                // Object fields are kept in the order given, duplicates included; JsonValue::get
                // returns the first of them.
                if (object)
                    v.fields.emplace_back(std::move(name), std::move(item));
                else
                    v.items.push_back(std::move(item));
                space();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    return true;
                }
                return fail("a malformed array or object");
            }
        }
        for (const bool b : {true, false}) {
            if (literal(b ? "true" : "false")) {
                v.kind = JsonValue::Kind::Bool;
                v.number = b ? 1 : 0;
                return true;
            }
        }
        // null leaves kind as Null, the default.
        if (literal("null")) return true;
        char* after = nullptr;
        // strtod stops at the NUL that ends the caller's std::string at the latest; after > end_
        // therefore marks a number that ran beyond the text.
        v.number = std::strtod(p_, &after);
        if (after == p_ || after > end_) return fail("expected a value");
        v.kind = JsonValue::Kind::Number;
        p_ = after;
        return true;
    }

    const char* p_;
    const char* end_;
    std::string error_;
};

}  // namespace

void encodeSamples(std::vector<std::uint8_t>& out, PayloadFormat format,
                   const BridgeSample* samples, std::size_t count, bool batch,
                   const std::string& frameId, bool withOrientation) {
    // The CDR encoding uses only samples[0], so count and batch are not consulted.
    if (format == PayloadFormat::Cdr) {
        formats::ros::encodeImu(out, samples[0].ex.sample,
                                formats::ros::stampOf(samples[0].ex.systemTime), frameId,
                                withOrientation);
        return;
    }
    std::string text;
    // The reserve is an estimate of bytes per sample object, only to avoid regrowth; the text
    // grows beyond it if needed.
    text.reserve(count * 360 + 2);
    // With batch true the result is an array even for a count of 1, "[{...}]"; with batch false
    // and a count of 1 it is the bare object.
    if (batch) text += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        appendSample(text, samples[i]);
    }
    if (batch) text += ']';
    out.assign(text.begin(), text.end());
}

// On failure, any samples read before the error are discarded and only the reason is reported.
std::optional<std::vector<BridgeSample>> decodeJsonSamples(const std::string& text,
                                                           std::string* error) {
    std::vector<BridgeSample> out;
    JsonReader reader(text);
    if (!reader.samples(out)) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return out;
}

const char* stateName(TrackerState state) {
    switch (state) {
        case TrackerState::Online:
            return "online";
        case TrackerState::Stalled:
            return "stalled";
        case TrackerState::Reconnecting:
            return "reconnecting";
        case TrackerState::Gone:
            return "gone";
        case TrackerState::Stopped:
            return "stopped";
        case TrackerState::Offline:
            return "offline";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "offline";
}

std::string statusJson(TrackerState state, std::uint64_t samples, std::uint64_t dropped,
                       std::uint32_t reconnects) {
    std::string out = "{\"state\":\"";
    out += stateName(state);
    out += "\",\"samples\":";
    appendUnsigned(out, samples);
    out += ",\"dropped\":";
    appendUnsigned(out, dropped);
    out += ",\"reconnects\":";
    appendUnsigned(out, reconnects);
    out += '}';
    return out;
}

std::uint32_t newRunId() {
    // Two 32-bit draws from random_device form the 64 bits; the shift happens before the XOR
    // because << binds tighter than ^.
    std::uint64_t x = std::random_device{}();
    x = x << 32 ^ std::random_device{}();
    // XORing in the clock's tick count changes the seed even when the random source repeats a
    // value.
    x ^= static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // splitmix64's finaliser: every bit of the input moves the result.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    // Folding the high half into the low half keeps all 64 mixed bits in the 32-bit result.
    const auto run = static_cast<std::uint32_t>(x ^ x >> 32);
    // 0 is reserved for a bridge whose run is not named, so 0 maps to 1.
    return run ? run : 1;
}

// The offline form carries only the state, as the last will needs no counters.
std::string bridgeStatusJson(bool online, std::size_t trackers, std::uint64_t ignoredCommands) {
    if (!online) return "{\"state\":\"offline\"}";
    std::string out = "{\"state\":\"online\",\"trackers\":";
    appendUnsigned(out, trackers);
    out += ",\"ignored_commands\":";
    appendUnsigned(out, ignoredCommands);
    out += '}';
    return out;
}

// The keys match what decodeConfigJson looks up; strings go through appendString so that a host
// name or id with quotes or control bytes stays valid JSON.
std::string configJson(const TrackerDescription& d) {
    std::string out = "{\"id\":";
    appendString(out, d.id);
    out += ",\"host\":";
    appendString(out, d.host);
    out += ",\"port\":";
    appendString(out, d.port);
    out += ",\"firmware\":";
    appendString(out, d.firmware);
    out += ",\"channels\":";
    // channels is cast to unsigned for appendUnsigned, so a negative count would be written as a
    // large number.
    appendUnsigned(out, static_cast<std::uint32_t>(d.config.channels));
    out += ",\"frequency\":";
    appendUnsigned(out, d.config.frequency);
    out += ",\"mag_divider\":";
    appendUnsigned(out, d.config.magDivider);
    out += ",\"raw\":";
    out += d.config.raw ? "true" : "false";
    // These fields can be negative (filter_profile defaults to -1), so std::to_string is used
    // instead of appendUnsigned.
    out += ",\"filter_profile\":" + std::to_string(d.filterProfile);
    out += ",\"boresight\":" + std::to_string(d.boresight);
    out += ",\"jitter_reduction\":" + std::to_string(d.jitterReduction);
    out += ",\"payload\":";
    appendString(out, d.payload);
    out += ",\"batch\":" + std::to_string(d.batch);
    out += ",\"run\":";
    appendUnsigned(out, d.run);
    // The ten calibration arrays are written in a fixed order with 9 or 3 floats each;
    // decodeConfigJson accepts the calibration only when all ten come back with these lengths.
    if (d.hasCalibration) {
        const CalibrationData& c = d.calibration;
        const struct {
            const char* name;
            const float* v;
            int n;
        } parts[] = {{"AR", c.AR, 9}, {"Ab", c.Ab, 3}, {"Ak", c.Ak, 3}, {"GR", c.GR, 9},
                     {"Gb", c.Gb, 3}, {"Gk", c.Gk, 3}, {"GK", c.GK, 9}, {"MR", c.MR, 9},
                     {"Mb", c.Mb, 3}, {"Mk", c.Mk, 3}};
        out += ",\"calibration\":{";
        bool first = true;
        for (const auto& part : parts) {
            if (!first) out += ',';
            first = false;
            appendString(out, part.name);
            out += ':';
            appendArray(out, part.v, part.n);
        }
        out += '}';
    }
    out += '}';
    return out;
}

// Parses into a JsonValue tree first, then picks fields by name, so unknown fields and field order
// do not matter.
std::optional<TrackerDescription> decodeConfigJson(const std::string& text, std::string* error) {
    JsonValue root;
    JsonParser parser(text);
    const auto refuse = [&](const std::string& why) -> std::optional<TrackerDescription> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!parser.parse(root)) return refuse(parser.error());
    if (root.kind != JsonValue::Kind::Object) return refuse("not a JSON object");
    TrackerDescription d;
    // A field is taken only when it is a string; any other kind leaves the default in place.
    const auto text_ = [&](const char* name, std::string& out) {
        if (const JsonValue* v = root.get(name); v && v->kind == JsonValue::Kind::String)
            out = v->text;
    };
    // Accepts a number, or true and false as 1 and 0. Anything else, including null and a missing
    // field, gives the fallback.
    const auto number = [&](const char* name, double fallback) {
        const JsonValue* v = root.get(name);
        return v && (v->kind == JsonValue::Kind::Number || v->kind == JsonValue::Kind::Bool)
                   ? v->number
                   : fallback;
    };
    text_("id", d.id);
    // The id is the only required field: a message without a non-empty id string is refused.
    if (d.id.empty()) return refuse("no tracker id");
    text_("host", d.host);
    text_("port", d.port);
    text_("firmware", d.firmware);
    text_("payload", d.payload);
    d.config.channels = static_cast<std::int32_t>(number("channels", 0));
    d.config.frequency = static_cast<std::uint16_t>(number("frequency", 0));
    d.config.magDivider = static_cast<std::uint8_t>(number("mag_divider", 0));
    // raw is true for true or for any non-zero number.
    d.config.raw = number("raw", 0) != 0;
    // The fallbacks match TrackerDescription's defaults, -1 for filter_profile and 1 for batch.
    d.filterProfile = static_cast<int>(number("filter_profile", -1));
    d.boresight = static_cast<int>(number("boresight", 0));
    d.jitterReduction = static_cast<int>(number("jitter_reduction", 0));
    d.batch = static_cast<int>(number("batch", 1));
    d.run = static_cast<std::uint32_t>(number("run", 0));
    if (const JsonValue* c = root.get("calibration"); c && c->kind == JsonValue::Kind::Object) {
        CalibrationData& k = d.calibration;
        const struct {
            const char* name;
            float* v;
            std::size_t n;
        } parts[] = {{"AR", k.AR, 9}, {"Ab", k.Ab, 3}, {"Ak", k.Ak, 3}, {"GR", k.GR, 9},
                     {"Gb", k.Gb, 3}, {"Gk", k.Gk, 3}, {"GK", k.GK, 9}, {"MR", k.MR, 9},
                     {"Mb", k.Mb, 3}, {"Mk", k.Mk, 3}};
        // Assumed true until a part is missing or has the wrong length. Parts read before that
        // point stay written in d.calibration, but hasCalibration is false.
        d.hasCalibration = true;
        for (const auto& part : parts) {
            const JsonValue* a = c->get(part.name);
            // A field that is not an array has no items, so it fails this length check too.
            if (!a || a->items.size() != part.n) {
                d.hasCalibration = false;
                break;
            }
            // An item that is not a number reads as its number field: 0 for a string or null, and
            // 1 or 0 for true or false.
            for (std::size_t i = 0; i < part.n; ++i)
                part.v[i] = static_cast<float>(a->items[i].number);
        }
    }
    return d;
}

std::optional<Command> parseCommand(const std::string& payload) {
    // Texts over 64 bytes are refused before any splitting.
    if (payload.size() > 64) return std::nullopt;
    std::string words[3];
    int n = 0;
    std::size_t i = 0;
    while (i < payload.size()) {
        while (i < payload.size() && std::isspace(static_cast<unsigned char>(payload[i]))) ++i;
        if (i == payload.size()) break;
        // A third word makes the text not a command. For example, "boresight heading now" is
        // refused, while "  boresight object\n" gives the words boresight and object.
        if (n == 2) return std::nullopt;
        while (i < payload.size() && !std::isspace(static_cast<unsigned char>(payload[i])))
            words[n] += payload[i++];
        ++n;
    }
    // Words are compared exactly, so case matters: "Start" is not a command.
    if (n == 1 && words[0] == "start") return Command{Command::Kind::Start};
    if (n == 1 && words[0] == "stop") return Command{Command::Kind::Stop};
    // The modes 1, 2 and 3 are passed on as fenlarkBoresight's mode; "boresight off" becomes its
    // own kind with no mode.
    if (n == 2 && words[0] == "boresight") {
        if (words[1] == "heading") return Command{Command::Kind::Boresight, 1};
        if (words[1] == "object") return Command{Command::Kind::Boresight, 2};
        if (words[1] == "alignment") return Command{Command::Kind::Boresight, 3};
        if (words[1] == "off") return Command{Command::Kind::BoresightOff};
    }
    return std::nullopt;
}

}  // namespace bridge
