// tracker_record's command line, the line's limits it warns about, and the
// texts it prints, in the process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "record_options.h"
#include "record_text.h"

using namespace Recorder;

namespace {

// A single call mixes `--name=value` and `--name value` forms. It also shows that an upper-case
// `.MCAP` name is accepted while the format stays Auto, to be read from the name later.
TEST(RecordOptions, EachOptionInBothSpellingsAndTheFormatFromTheName) {
    const Options o = parseOptions({"--output=a.MCAP", "--port", "/dev/ttyACM0", "--port=/dev/x",
                                    "--id", "QV1", "--channels", "0x3FF", "--rate=400", "--raw",
                                    "--profile", "robust", "--duration", "2.5", "-q"});
    EXPECT_EQ(o.output, "a.MCAP");
    // Repeated `--port` options add up in the order given rather than replacing each other.
    EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/x"}));
    EXPECT_EQ(o.ids, std::vector<std::string>{"QV1"});
    EXPECT_EQ(o.config.channels, 0x3FF);
    EXPECT_EQ(o.config.rate, 400);
    EXPECT_EQ(o.config.raw, true);
    // `robust` is stored as profile 1, so 0 is left to mean "not given".
    EXPECT_EQ(o.config.profile, 1);
    EXPECT_EQ(o.duration, 2.5);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.format, formats::Format::Auto);

    // Nothing given: the tracker's own configuration, until a signal.
    const Options plain = parseOptions({"-o", "x.bin", "--format", "csv", "--channels", "1023"});
    EXPECT_EQ(plain.format, formats::Format::Csv);
    EXPECT_EQ(plain.config.channels, 1023);
    EXPECT_FALSE(plain.config.rate || plain.config.raw || plain.config.profile);
    EXPECT_EQ(plain.duration, 0);
    // `--help` parses on its own, without the `-o` that every other command line needs.
    EXPECT_TRUE(parseOptions({"--help"}).help);
}

TEST(RecordOptions, WrongCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is compared whole, so a change to any wording must be made here too.
    const Case cases[] = {
        {{}, "no output file: give -o FILE"},
        {{"-o"}, "-o needs a value"},
        {{"-o", "a.mcap", "-o", "b.mcap"}, "one output file only"},
        {{"-o", "a.txt"},
         "can't tell the format of 'a.txt': name it .mcap or .csv, or give --format"},
        {{"-o", "a.mcap", "--format", "bag"}, "--format expects mcap or csv, not 'bag'"},
        {{"-o", "a.mcap", "--channels", "0"},
         "--channels expects a whole number from 1 to 2047, not '0'"},
        {{"-o", "a.mcap", "--channels", "0x800"},
         "--channels expects a whole number from 1 to 2047, not '0x800'"},
        {{"-o", "a.mcap", "--rate", "100Hz"},
         "--rate expects a whole number from 1 to 2047, not '100Hz'"},
        {{"-o", "a.mcap", "--raw", "--float"}, "--raw and --float: give one of them, once"},
        {{"-o", "a.mcap", "--profile", "fast"}, "--profile expects standard or robust, not 'fast'"},
        {{"-o", "a.mcap", "--duration", "-1"},
         "--duration expects a positive number of seconds, not '-1'"},
        {{"-o", "a.mcap", "--duration", "nan"},
         "--duration expects a positive number of seconds, not 'nan'"},
        {{"-o", "a.mcap", "--id", "TOOLONG8"},
         "--id expects an identification of 1 to 7 characters, not 'TOOLONG8'"},
        {{"-o", "a.mcap", "--id", "A", "--id", "A"}, "--id A given twice"},
        {{"-o", "a.mcap", "extra"}, "unknown argument 'extra'"},
    };
    for (const Case& c : cases) {
        // The trace prints the arguments, so a failure names the case that caused it.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            parseOptions(c.args);
            // The case is reached only when parsing returned instead of throwing `UsageError`.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(RecordOptions, TheLineCarries227FloatAnd402RawSamplesASecond) {
    // `lineLimit` returns a fractional rate. `floor` checks the whole samples per second the line
    // can carry for each channel mask and mode.
    EXPECT_EQ(std::floor(lineLimit(0x3FF, false)), 227);  // 46-byte packets
    EXPECT_EQ(std::floor(lineLimit(0x3FF, true)), 402);   // 26-byte packets
    EXPECT_EQ(std::floor(lineLimit(0x7FF, false)), 180);  // and the orientation: 58 bytes
}

TEST(RecordText, ProgressAndSummarySayWhatEachTrackerDid) {
    TrackerStatus a;
    a.id = "QV00001";
    a.file = "run_QV00001.csv";
    a.counts.samples = 2731;
    a.arrivedRate = 99.96;
    // `b` starts as a copy of `a`, so only the fields that differ are set below.
    TrackerStatus b = a;
    b.id = "QV00002";
    b.file = "run_QV00002.csv";
    // Fields are samples, gaps, missing and reconnects, as the summary of `b` shows: 1 sample, 1
    // gap (35 missing), 1 reconnect.
    b.counts = {1, 1, 35, 1};
    b.arrivedRate = 0;
    b.state = SourceState::Reconnecting;
    // 12.34 s prints as `12.3`. Only a tracker that is not streaming gets its state in
    // parentheses.
    EXPECT_EQ(progressLine(12.34, {a, b}), "12.3 s  QV00001 2731  QV00002 1 (reconnecting)");
    // 99.96 rounds to `100.0`. Counts other than 1 take plural words, while `b`'s counts of 1 take
    // singular ones.
    EXPECT_EQ(summaryLine(a),
              "QV00001: 2731 samples, 0 gaps, 100.0 samples/s, 0 reconnects, written to "
              "run_QV00001.csv\n");
    EXPECT_EQ(summaryLine(b),
              "QV00002: 1 sample, 1 gap (35 missing), 0.0 samples/s, 1 reconnect, written to "
              "run_QV00002.csv\n");
}

}  // namespace
