// tracker_record's --mqtt options: what goes with them and what doesn't.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_options.h"

namespace {

// Checks Recorder::parseOptions on its MQTT options. A full set of broker, topic, user, password
// file and CA file lands in the matching Options fields. The topic takes its default when only
// --mqtt is given. Each refused mix throws Recorder::UsageError whose text holds the phrase listed
// beside it.
TEST(RecordMqttOptions, TheBrokerAndItsCredentialsAndWhatCantGoWithThem) {
    const Recorder::Options o = Recorder::parseOptions(
        {"-o", "all.mcap", "--mqtt", "mqtts://broker:8884", "--topic", "lab/#", "--username", "rec",
         "--password-file", "pw", "--cafile", "ca.pem"});
    EXPECT_EQ(o.mqtt, "mqtts://broker:8884");
    EXPECT_EQ(o.topic, "lab/#");
    EXPECT_EQ(o.username, "rec");
    EXPECT_EQ(o.passwordFile, "pw");
    EXPECT_EQ(o.caFile, "ca.pem");
    // With no --topic, the filter falls back to the fixed default, a multi-level wildcard under
    // one level.
    EXPECT_EQ(Recorder::parseOptions({"-o", "a.mcap", "--mqtt", "mqtt://b"}).topic, "quorvane/#");

    // A non-MQTT scheme, serial options beside --mqtt, MQTT-only options without it, and a
    // password on the command line must each be refused.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"-o", "a.mcap", "--mqtt", "http://b"}, "mqtt://HOST"},
        {{"-o", "a.mcap", "--mqtt", "mqtt://b", "--port", "/dev/x"}, "no --port"},
        {{"-o", "a.mcap", "--mqtt", "mqtt://b", "--rate", "50"}, "no --port"},
        {{"-o", "a.mcap", "--topic", "x/#"}, "go with --mqtt"},
        {{"-o", "a.mcap", "--username", "u"}, "go with --mqtt"},
        {{"-o", "a.mcap", "--mqtt", "mqtt://b", "--password", "x"}, "never taken"},
    };
    for (const auto& b : bad) {
        try {
            Recorder::parseOptions(b.args);
            // This is reached only when parseOptions returned. args[2] is the option after "-o
            // FILE", so the failure names it with the last argument.
            ADD_FAILURE() << "taken: " << b.args[2] << " " << b.args.back();
        } catch (const Recorder::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
