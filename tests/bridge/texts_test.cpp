// The bridge's texts without a broker: topic escaping, broker URLs, sample
// payloads and their decoding, status and config messages, commands and
// the command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "broker_url.h"
#include "options.h"
#include "payload.h"
#include "ros_decoders.h"
#include "topics.h"

namespace {

using namespace bridge;

// Each case pairs a name with the single topic level it must escape to, and unescaping gives the
// name back, NUL and multibyte UTF-8 bytes included.
TEST(TopicEscaping, EveryReservedOrAwkwardCharacterBecomesOneEscapeAndComesBack) {
    const struct {
        std::string name, level;
    } cases[] = {
        {"QV00001", "QV00001"},
        {"a/b", "a%2Fb"},
        {"a+b", "a%2Bb"},
        {"a#b", "a%23b"},
        {"lab pc", "lab%20pc"},
        {"100%", "100%25"},
        {"$SYS", "%24SYS"},
        {"x.y_z-~", "x.y_z-~"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
        {"/+#", "%2F%2B%23"},
    };
    // Escapes are uppercase %XX, and letters, digits and ". _ - ~" stay as they are. Each name
    // therefore has exactly one level, which is why "%2f" and "%41" are refused on the way back.
    // escapeLevel would have written "%2F" and a plain "A".
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLevel(c.name), c.level) << c.name;
        EXPECT_EQ(unescapeLevel(c.level), c.name) << c.level;
        // Checked on every case, so no escaped level ever holds a separator, a wildcard or a
        // space.
        EXPECT_EQ(escapeLevel(c.name).find_first_of("/+# "), std::string::npos);
    }
    // What escapeLevel never writes is not a level of an escaped name.
    for (const char* bad : {"a/b", "a b", "%2", "%zz", "%2f", "%41", "a+", "#"})
        EXPECT_FALSE(unescapeLevel(bad).has_value()) << bad;
}

TEST(TopicEscaping, TopicsOfABridgeAndTheTargetOfACommand) {
    // The prefix stays as given with its slash, while the host name "pc 1/a" and each tracker id
    // become one escaped level each.
    const Topics t("lab/quorvane", "pc 1/a");
    EXPECT_EQ(t.bridgeStatus(), "lab/quorvane/pc%201%2Fa/status");
    EXPECT_EQ(t.imu("A/1+"), "lab/quorvane/pc%201%2Fa/A%2F1%2B/imu");
    EXPECT_EQ(t.status("x"), "lab/quorvane/pc%201%2Fa/x/status");
    EXPECT_EQ(t.config("x"), "lab/quorvane/pc%201%2Fa/x/config");
    EXPECT_EQ(t.commandFilter(), "lab/quorvane/pc%201%2Fa/+/command");
    // commandTarget inverts command, so an id holding a space and a '#' survives the trip.
    EXPECT_EQ(t.commandTarget(t.command("C #3")), "C #3");
    // Refused topics: one ending in imu, another host's command, an id spread over two levels, an
    // empty id, and an id with a bad escape.
    for (const char* other :
         {"lab/quorvane/pc%201%2Fa/x/imu", "lab/quorvane/other/x/command",
          "lab/quorvane/pc%201%2Fa/a/b/command", "lab/quorvane/pc%201%2Fa//command",
          "lab/quorvane/pc%201%2Fa/%zz/command"})
        EXPECT_FALSE(t.commandTarget(other).has_value()) << other;
    // prefixProblem gives a reason for an empty prefix, an empty level, a leading or trailing
    // slash, a wildcard, or a leading '$'.
    for (const char* bad : {"", "a//b", "/a", "a/", "a/+", "a#", "$SYS"})
        EXPECT_TRUE(prefixProblem(bad).has_value()) << bad;
    EXPECT_FALSE(prefixProblem("lab/quorvane").has_value());
}

// With no port given, the scheme picks 1883 or 8883. The brackets come off an IPv6 host, and a
// lone trailing slash is taken while any real path is refused.
TEST(BrokerUrls, SchemesHostsPortsAndWhatIsRefused) {
    const struct {
        const char* url;
        bool tls;
        const char* host;
        int port;
    } good[] = {{"mqtt://broker", false, "broker", 1883},
                {"mqtts://broker.lab:9000", true, "broker.lab", 9000},
                {"mqtts://10.0.0.2", true, "10.0.0.2", 8883},
                {"mqtt://[::1]:1884/", false, "::1", 1884}};
    for (const auto& g : good) {
        const BrokerUrl b = parseBrokerUrl(g.url);
        EXPECT_EQ(b.tls, g.tls) << g.url;
        EXPECT_EQ(b.host, g.host) << g.url;
        EXPECT_EQ(b.port, g.port) << g.url;
    }
    const struct {
        const char* url;
        const char* says;
    } bad[] = {{"tcp://broker", "mqtt:// or mqtts://"},
               {"mqtt://", "no host"},
               {"mqtt://user:pw@broker", "no user or password"},
               {"mqtt://broker:0", "1 to 65535"},
               {"mqtt://broker:99999", "1 to 65535"},
               {"mqtt://broker:x", "not a number"},
               {"mqtt://broker:", "empty port"},
               {"mqtt://broker/topic", "path"},
               {"mqtt://[::1", "']'"}};
    for (const auto& b : bad) {
        try {
            parseBrokerUrl(b.url);
            ADD_FAILURE() << b.url << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
            // Besides its reason, every error message quotes the URL as it was given.
            EXPECT_NE(std::string(e.what()).find(b.url), std::string::npos) << e.what();
        }
    }
}

// The values sit at the edges of their types. run is the largest 32-bit value. rawTicks is
// 4294967000 + seq, which stays within 32 bits for seq up to 295. ticks holds the same count in 64
// bits.
BridgeSample someSample(std::uint64_t seq) {
    BridgeSample b;
    b.run = 4294967295u;
    b.seq = seq;
    b.ex.rawTicks = 4294967000u + static_cast<std::uint32_t>(seq);
    b.ex.sample.timestamp = b.ex.rawTicks;
    b.ex.ticks = 4294967000ull + seq;
    b.ex.reconnects = 2;
    // A step of 0.1234567891 per seq gives the time a long mantissa, so a JSON round trip only
    // compares equal if every significant digit is kept.
    b.ex.systemTime = 1765630000.0 + 0.1234567891 * static_cast<double>(seq);
    b.ex.hostTime = 8123.456789012345;
    // Fourteen floats: three each for mag, acc and gyr, four for quat, and 24.5 for the
    // temperature that is later matched as text. They include one third, 0.1, a value near the
    // float maximum and negative zero.
    const float v[] = {1.0f / 3, -9.80665f, 1e-7f,   3.4e38f, -0.0f,    123456.789f, 0.1f,
                       2.5f,     -7.0f,     0.7071f, 0.0f,    -0.7071f, 0.0f,        24.5f};
    std::memcpy(b.ex.sample.mag, v, 3 * sizeof(float));
    std::memcpy(b.ex.sample.acc, v + 3, 3 * sizeof(float));
    std::memcpy(b.ex.sample.gyr, v + 6, 3 * sizeof(float));
    std::memcpy(b.ex.sample.quat, v + 9, 4 * sizeof(float));
    b.ex.sample.temperature = v[13];
    return b;
}

// Integers and doubles are compared with ==, and the floats as bytes below.
void expectSame(const BridgeSample& got, const BridgeSample& want) {
    EXPECT_EQ(got.run, want.run);
    EXPECT_EQ(got.seq, want.seq);
    EXPECT_EQ(got.ex.ticks, want.ex.ticks);
    EXPECT_EQ(got.ex.rawTicks, want.ex.rawTicks);
    EXPECT_EQ(got.ex.reconnects, want.ex.reconnects);
    EXPECT_EQ(got.ex.systemTime, want.ex.systemTime);
    EXPECT_EQ(got.ex.hostTime, want.ex.hostTime);
    // Bit for bit, the sign of -0 included.
    EXPECT_EQ(std::memcmp(got.ex.sample.mag, want.ex.sample.mag, 13 * sizeof(float) + 4), 0);
}

TEST(SamplePayloads, JsonObjectsAndBatchesReadBackBitForBit) {
    const std::vector<BridgeSample> samples = {someSample(0), someSample(1), someSample(2)};
    std::vector<std::uint8_t> out;
    encodeSamples(out, PayloadFormat::Json, samples.data(), 1, false, "QV1", true);
    const std::string one(out.begin(), out.end());
    EXPECT_EQ(one.front(), '{');
    for (const char* field : {"\"run\":4294967295,\"seq\":0", "\"ticks\":", "\"raw_ticks\":",
                              "\"reconnects\":2", "\"time\":", "\"host_time\":", "\"acc\":[",
                              "\"gyr\":[", "\"mag\":[", "\"quat\":[", "\"temperature\":24.5"})
        EXPECT_NE(one.find(field), std::string::npos) << field << " in " << one;
    // An object decodes to a vector of one sample.
    auto back = decodeJsonSamples(one);
    ASSERT_TRUE(back && back->size() == 1);
    expectSame(back->front(), samples[0]);

    // The same buffer is passed again, and the front() check expects it to hold only the new
    // payload.
    encodeSamples(out, PayloadFormat::Json, samples.data(), samples.size(), true, "QV1", true);
    const std::string batch(out.begin(), out.end());
    EXPECT_EQ(batch.front(), '[');
    back = decodeJsonSamples(batch);
    ASSERT_TRUE(back && back->size() == 3);
    for (std::size_t i = 0; i < 3; ++i) expectSame((*back)[i], samples[i]);

    // JSON has no NaN: null, which reads back as NaN.
    BridgeSample odd = someSample(5);
    // NAN comes from <cmath>.
    odd.ex.sample.temperature = NAN;
    encodeSamples(out, PayloadFormat::Json, &odd, 1, false, "QV1", true);
    const std::string withNull(out.begin(), out.end());
    EXPECT_NE(withNull.find("\"temperature\":null"), std::string::npos);
    back = decodeJsonSamples(withNull);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->front().ex.sample.temperature));
}

TEST(SamplePayloads, RunIdsAreNeverZeroAndDifferFromRunToRun) {
    // 0 is a bridge that does not name its run. Sixteen draws of 32 bits
    // collide once in some 36 million tries.
    std::set<std::uint32_t> runs;
    // newRunId is called 16 times, and every draw must be distinct and nonzero.
    for (int i = 0; i < 16; ++i) runs.insert(newRunId());
    EXPECT_EQ(runs.size(), 16u);
    EXPECT_EQ(runs.count(0), 0u);
}

TEST(SamplePayloads, TextThatIsNotASampleMessageIsRefusedWithAReason) {
    // Refused: empty text, an empty array, an empty object, an unclosed array, a two-element
    // vector, a bare word, text after the object, a JSON string, a trailing comma, and deep
    // nesting. Each refusal must also fill why.
    for (const char* bad :
         {"", "[]", "{}", "[{\"seq\":1}", "{\"acc\":[1,2]}", "{\"seq\":x}", "{\"seq\":1} trailing",
          "\"text\"", "{\"seq\":1,}", "{\"x\":[[[[[[[[[[[1]]]]]]]]]]]}"}) {
        std::string why;
        EXPECT_FALSE(decodeJsonSamples(bad, &why).has_value()) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    // Unknown fields are skipped: a newer bridge may add some.
    const auto known = decodeJsonSamples("{\"seq\":7,\"extra\":{\"a\":[1,\"s\"]},\"ok\":true}");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->front().seq, 7u);
}

TEST(SamplePayloads, CdrIsTheImuMessageWithTheHostMappedStampAndTheTrackerAsFrame) {
    const BridgeSample s = someSample(3);
    std::vector<std::uint8_t> out;
    // The tracker id "QV 1", with its space, is passed as the frame id and must come back
    // unchanged.
    encodeSamples(out, PayloadFormat::Cdr, &s, 1, false, "QV 1", true);
    SensorSample back{};
    bool withOrientation = false;
    const auto decoded = formats::ros::decodeImu(
        std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), back,
        withOrientation);
    EXPECT_EQ(decoded.frameId, "QV 1");
    // The stamp is expected from systemTime, not from hostTime.
    const auto stamp = formats::ros::stampOf(s.ex.systemTime);
    EXPECT_EQ(decoded.stamp.sec, stamp.sec);
    EXPECT_EQ(decoded.stamp.nanosec, stamp.nanosec);
    EXPECT_TRUE(withOrientation);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.acc[i], s.ex.sample.acc[i]);
}

TEST(StatusAndConfig, TheRetainedMessagesNameStateCountsAndSettings) {
    // Arguments are state, samples, dropped and reconnects, written in a fixed key order with the
    // state as a lowercase word.
    EXPECT_EQ(statusJson(TrackerState::Reconnecting, 120, 3, 1),
              "{\"state\":\"reconnecting\",\"samples\":120,\"dropped\":3,\"reconnects\":1}");
    EXPECT_EQ(bridgeStatusJson(true, 2, 5),
              "{\"state\":\"online\",\"trackers\":2,\"ignored_commands\":5}");
    // Offline, the bridge status drops its counts.
    EXPECT_EQ(bridgeStatusJson(false, 2, 5), "{\"state\":\"offline\"}");
    TrackerDescription d;
    // A quote and a backslash in the id must come out escaped as \" and \\.
    d.id = "Q\"1\\";
    d.host = "pc";
    d.port = "/dev/ttyACM0";
    d.firmware = "1.4";
    // 0x3FF is written as the decimal 1023.
    d.config.channels = 0x3FF;
    d.config.frequency = 227;
    d.hasCalibration = true;
    // Only AR[0] is set. The "[1,0," part expects the rest of AR to stay zero.
    d.calibration.AR[0] = 1;
    d.payload = "json";
    // 3000000000 is above the signed 32-bit maximum, so it must be written and read as unsigned.
    d.run = 3000000000u;
    const std::string c = configJson(d);
    for (const char* part :
         {"\"id\":\"Q\\\"1\\\\\"", "\"frequency\":227", "\"channels\":1023", "\"firmware\":\"1.4\"",
          "\"run\":3000000000", "\"calibration\":{\"AR\":[1,0,"})
        EXPECT_NE(c.find(part), std::string::npos) << part << " in " << c;
    // Read back as a recorder does.
    const auto back = decodeConfigJson(c);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, d.id);
    EXPECT_EQ(back->host, "pc");
    EXPECT_EQ(back->firmware, "1.4");
    EXPECT_EQ(back->config.frequency, 227);
    EXPECT_EQ(back->config.channels, 0x3FF);
    EXPECT_TRUE(back->hasCalibration);
    EXPECT_EQ(back->calibration.AR[0], 1.0f);
    EXPECT_EQ(back->run, d.run);
    // Refused: empty text, an array, an object with only a frequency, an unclosed object, and a
    // key without a value.
    for (const char* bad : {"", "[1]", "{\"frequency\":100}", "{\"id\":\"x\"", "{\"id\":}"})
        EXPECT_FALSE(decodeConfigJson(bad).has_value()) << bad;
}

// parseCommand trims surrounding whitespace, accepts runs of spaces between words and is
// case-sensitive. The boresight modes heading, object and alignment give 1, 2 and 3, and
// "boresight off" is its own kind with mode 0.
TEST(Commands, TheWordsTakenAndEverythingElseRefused) {
    const struct {
        const char* text;
        Command::Kind kind;
        int mode;
    } good[] = {{"start", Command::Kind::Start, 0},
                {" stop\n", Command::Kind::Stop, 0},
                {"boresight heading", Command::Kind::Boresight, 1},
                {"boresight  object", Command::Kind::Boresight, 2},
                {"boresight alignment", Command::Kind::Boresight, 3},
                {"boresight off", Command::Kind::BoresightOff, 0}};
    for (const auto& g : good) {
        const auto c = parseCommand(g.text);
        ASSERT_TRUE(c.has_value()) << g.text;
        EXPECT_EQ(c->kind, g.kind) << g.text;
        EXPECT_EQ(c->mode, g.mode) << g.text;
    }
    // Refused: uppercase, an extra word, boresight with no mode or an unknown one, an unknown
    // verb, a leading NUL, and 1000 bytes of text.
    for (const std::string& bad :
         {std::string(""), std::string("START"), std::string("stop now"), std::string("boresight"),
          std::string("boresight sideways"), std::string("reboot"), std::string("\0stop", 5),
          std::string(1000, 'x')})
        EXPECT_FALSE(parseCommand(bad).has_value()) << bad;
}

TEST(CommandLine, OptionsTakenAndMistakesNamed) {
    // A repeated --id appends, keeping order.
    const Options o = parseOptions({"--broker",
                                    "mqtts://b:8884",
                                    "--cafile",
                                    "ca.pem",
                                    "--username",
                                    "u",
                                    "--password-file",
                                    "pw",
                                    "--prefix",
                                    "lab/q",
                                    "--host-name",
                                    "pc 1",
                                    "--port",
                                    "/dev/a",
                                    "--id",
                                    "QV1",
                                    "--id",
                                    "QV2",
                                    "--batch",
                                    "10",
                                    "--queue",
                                    "500",
                                    "--allow-commands"});
    EXPECT_EQ(o.broker, "mqtts://b:8884");
    EXPECT_EQ(o.prefix, "lab/q");
    EXPECT_EQ(o.hostName, "pc 1");
    EXPECT_EQ(o.ids, (std::vector<std::string>{"QV1", "QV2"}));
    EXPECT_EQ(o.batch, 10);
    EXPECT_EQ(o.queue, 500u);
    EXPECT_TRUE(o.allowCommands);
    // "-h" is taken alone, without the --broker that every other run needs.
    EXPECT_TRUE(parseOptions({"-h"}).help);

    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{}, "--broker URL is needed"},
        {{"--broker", "mqtt://b", "--password", "x"}, "never taken from the command line"},
        {{"--broker", "mqtt://b", "--password=x"}, "never taken from the command line"},
        {{"--broker", "http://b"}, "mqtt:// or mqtts://"},
        {{"--broker", "mqtt://b", "--batch", "0"}, "1 to 100"},
        {{"--broker", "mqtt://b", "--batch", "x"}, "whole number"},
        {{"--broker", "mqtt://b", "--payload", "cdr", "--batch", "5"}, "one sample"},
        {{"--broker", "mqtt://b", "--payload", "xml"}, "json or cdr"},
        {{"--broker", "mqtt://b", "--cafile", "ca.pem"}, "mqtts://"},
        {{"--broker", "mqtt://b", "--prefix", "a/#"}, "wildcard"},
        {{"--broker", "mqtt://b", "--id", "TOOLONG8"}, "1 to 7"},
        {{"--broker", "mqtt://b", "--queue", "1"}, "10 to 1000000"},
        {{"--broker"}, "needs a value"},
        {{"--broker", "mqtt://b", "--verbose"}, "unknown argument '--verbose'"},
    };
    for (const auto& b : bad) {
        try {
            parseOptions(b.args);
            // The empty-list case is guarded before back().
            ADD_FAILURE() << "taken: " << (b.args.empty() ? "" : b.args.back());
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLine, ThePasswordComesFromItsFileOrTheEnvironmentAndIsNeverShown) {
    // mkstemp replaces the Xs to make a unique file. Its descriptor is closed at once, since
    // ofstream reopens the file by path.
    char path[] = "/tmp/quorvane-password-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The \r of the CRLF must be stripped, the inner spaces kept, and the second line ignored.
    std::ofstream(path) << "pa ss word\r\nsecond line\n";
    Options o;
    o.passwordFile = path;
    EXPECT_EQ(readPassword(o, "from env"), "pa ss word");
    o.passwordFile.clear();
    // The second argument stands for the environment's value and is used only when no file is set.
    // With neither, the result is empty.
    EXPECT_EQ(readPassword(o, "from env"), "from env");
    EXPECT_FALSE(readPassword(o, nullptr).has_value());
    // ofstream truncates the file, so the first line is now empty.
    std::ofstream(path) << "\nsecret on line two\n";
    o.passwordFile = path;
    try {
        readPassword(o, nullptr);
        ADD_FAILURE() << "an empty first line was taken";
    } catch (const std::runtime_error& e) {
        // The error must name the problem without echoing the secret on the next line.
        EXPECT_NE(std::string(e.what()).find("empty first line"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
    // With the file removed, the error must name the path that could not be read.
    unlink(path);
    try {
        readPassword(o, nullptr);
        ADD_FAILURE() << "a missing file was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
