// The tracker_sim command line.
#include "program_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "temp_dir.h"

namespace {

using Args = std::vector<std::string>;
using namespace simtest;

// Every option is parsed into its field. Both "--name value" and "--name=value" are accepted, and
// "--firmware=2.17" is split at the dot into major 2 and minor 17.
TEST(ProgramOptions, AllOptionsAreTaken) {
    const auto o = sim::parseProgramOptions(
        {"--link", "/tmp/tracker", "--id", "AB12", "--firmware=2.17", "--state", "s.bin",
         "--fault-no-id", "--fault-short-id", "--fault-wrong-id", "--fault-bad-checksum",
         "--fault-status", "255", "--reply-delay=40"});
    EXPECT_EQ(o.link, "/tmp/tracker");
    EXPECT_EQ(o.sim.identity.id, "AB12");
    EXPECT_EQ(o.sim.identity.firmwareMajor, 2);
    EXPECT_EQ(o.sim.identity.firmwareMinor, 17);
    EXPECT_EQ(o.sim.stateFile, "s.bin");
    EXPECT_TRUE(o.sim.faults.noId && o.sim.faults.shortId && o.sim.faults.wrongId &&
                o.sim.faults.badChecksum);
    // 255 is the largest status taken; the usage-error cases refuse 0, 256 and -1, so only 1 to
    // 255 pass.
    EXPECT_EQ(o.sim.faults.status, 255);
    EXPECT_EQ(o.sim.faults.replyDelayMs, 40u);
    EXPECT_FALSE(o.help);

    // The script is read while the options are parsed, so the file has to exist before the call.
    TempDir dir;
    // Each script line becomes one segment, so two lines give a script of size 2; the second
    // line's sixth number is read as linearAcceleration[1].
    writeFile(dir.file("moves.txt"), "1 0 0 90\n0.5 0 0 0  0 2 0\n");
    const auto m = sim::parseProgramOptions({"--script",
                                             dir.file("moves.txt"),
                                             "--orientation",
                                             "0,1,0,0",
                                             "--truth",
                                             "t.csv",
                                             "--field=50,60",
                                             "--soft-iron",
                                             "1,0,0,0,2,0,0,0,3",
                                             "--hard-iron",
                                             "1,-2,3.5",
                                             "--gyro-bias",
                                             "0.1,0,-0.1",
                                             "--noise",
                                             "0",
                                             "--noise-seed",
                                             "9",
                                             "--acc-delay-ms",
                                             "2.5",
                                             "--mag-delay-ms=11",
                                             "--clock-start",
                                             "4294967295",
                                             "--transmit-fifo",
                                             "128",
                                             "--fault-garbage-every",
                                             "3",
                                             "--fault-wrong-end-every",
                                             "4",
                                             "--fault-drop-byte-every",
                                             "5",
                                             "--fault-pause-every",
                                             "6",
                                             "--fault-unplug-after",
                                             "700",
                                             "--flip-bits=1000"});
    EXPECT_EQ(m.sim.motion.kind, sim::Motion::Kind::Scripted);
    ASSERT_EQ(m.sim.motion.script.size(), 2u);
    EXPECT_DOUBLE_EQ(m.sim.motion.script[1].linearAcceleration[1], 2);
    // "--orientation 0,1,0,0" gives initial.x 1, so the four values are read as w, x, y, z.
    EXPECT_DOUBLE_EQ(m.sim.motion.initial.x, 1);
    EXPECT_EQ(m.sim.truthFile, "t.csv");
    // "--field=50,60" is a strength and an angle: field[0] is 50·cos 60° = 25, and field[2] is
    // −50·sin 60°, about −43.30.
    EXPECT_NEAR(m.sim.environment.field[0], 25, 1e-9);
    EXPECT_NEAR(m.sim.environment.field[2], -50 * std::sin(60 * 3.14159265358979 / 180), 1e-9);
    // The ninth soft-iron value, 3, lands at [2][2].
    EXPECT_EQ(m.sim.environment.softIron[2][2], 3);
    EXPECT_EQ(m.sim.environment.hardIron[2], 3.5);
    EXPECT_EQ(m.sim.environment.gyroBias[2], -0.1);
    EXPECT_EQ(m.sim.environment.noiseScale, 0);
    EXPECT_EQ(m.sim.environment.noiseSeed, 9u);
    // Delays are given in milliseconds and kept in seconds: 2.5 becomes 0.0025 and 11 becomes
    // 0.011.
    EXPECT_DOUBLE_EQ(m.sim.environment.accDelay, 0.0025);
    EXPECT_DOUBLE_EQ(m.sim.environment.magDelay, 0.011);
    // 4294967295 (2^32 − 1) is the largest clock start; 4294967296 is refused below.
    EXPECT_EQ(m.sim.clockStart, 4294967295u);
    // A fifo of 128 is accepted, while 8 is refused below.
    EXPECT_EQ(m.sim.transmitFifo, 128u);
    EXPECT_EQ(m.sim.faults.garbageEvery, 3u);
    EXPECT_EQ(m.sim.faults.wrongEndEvery, 4u);
    EXPECT_EQ(m.sim.faults.dropByteEvery, 5u);
    EXPECT_EQ(m.sim.faults.pauseEvery, 6u);
    // Only --fault-pause-every was given, so the pause length falls back to 500 ms.
    EXPECT_EQ(m.sim.faults.pauseMs, 500u) << "a pause needs a length";
    EXPECT_EQ(m.sim.faults.unplugAfter, 700u);
    EXPECT_EQ(m.sim.faults.flipBitsPer, 1000u);
    // A later --motion replaces an earlier one, and --seed holds whichever motion comes after it.
    const auto r =
        sim::parseProgramOptions({"--motion", "still", "--seed", "12", "--motion", "random"});
    EXPECT_EQ(r.sim.motion.kind, sim::Motion::Kind::Random);
    EXPECT_EQ(r.sim.motion.seed, 12u);
    // The clock rate may be negative and fractional; 10001 is refused below.
    const auto t = sim::parseProgramOptions({"--clock-ppm", "-80.5", "--arrival-jitter=1.5",
                                             "--replug-after", "250", "--replug-keep-settings"});
    EXPECT_EQ(t.sim.clockPpm, -80.5);
    EXPECT_EQ(t.sim.arrivalJitterMs, 1.5);
    // The replug settings live on the top-level options, not in sim.
    EXPECT_EQ(t.replugAfterMs, 250u);
    EXPECT_TRUE(t.replugKeeps);

    // With no arguments every field keeps its default, and no replug happens.
    const auto defaults = sim::parseProgramOptions({});
    EXPECT_EQ(defaults.sim.identity.id, "QV00001");
    EXPECT_EQ(defaults.sim.faults.status, 0);
    EXPECT_EQ(defaults.sim.clockPpm, 0);
    EXPECT_EQ(defaults.sim.arrivalJitterMs, 0);
    EXPECT_FALSE(defaults.replugAfterMs);
    EXPECT_TRUE(sim::parseProgramOptions({"--help"}).help);
}

// Replay options may come before or after --replay, and --id, --truth and fault options combine
// with it. idGiven and firmwareGiven record whether those values were given rather than defaulted.
TEST(ProgramOptions, ReplayOptionsAreTakenInAnyOrder) {
    const auto r = sim::parseProgramOptions({"--speed", "2.5", "--replay", "a.mcap", "--loop",
                                             "--tracker=QV00002", "--id", "QV9", "--truth", "t.csv",
                                             "--fault-garbage-every", "7"});
    ASSERT_TRUE(r.replay);
    EXPECT_EQ(r.replay->file, "a.mcap");
    EXPECT_EQ(r.replay->tracker, "QV00002");
    EXPECT_EQ(r.replay->speed, 2.5);
    EXPECT_TRUE(r.replay->loop);
    EXPECT_TRUE(r.idGiven);
    EXPECT_FALSE(r.firmwareGiven);
    EXPECT_EQ(r.sim.truthFile, "t.csv");
    EXPECT_EQ(r.sim.faults.garbageEvery, 7u);

    const auto plain = sim::parseProgramOptions({"--replay", "b.csv"});
    ASSERT_TRUE(plain.replay);
    // A bare --replay plays at speed 1, without a loop, and with no tracker chosen.
    EXPECT_EQ(plain.replay->speed, 1);
    EXPECT_FALSE(plain.replay->loop);
    EXPECT_TRUE(plain.replay->tracker.empty());
    EXPECT_FALSE(plain.idGiven);
    EXPECT_FALSE(sim::parseProgramOptions({}).replay);
}

// Every listed command line must throw UsageError; args[0] in the failure message tells which case
// passed.
TEST(ProgramOptions, InvalidCommandLinesAreUsageErrors) {
    // The cases include: a missing value; an eight-character id, refused while seven-character
    // ones pass; firmware that lacks "major.minor" or has a major of 65536; a value given to a
    // flag; replay-only options (--tracker, --loop, --speed) without --replay; simulation-only
    // options (--motion, --noise, delays, --state, --clock-start) with --replay; and
    // --replug-keep-settings without --replug-after.
    const Args cases[] = {
        {"--bogus"},
        {"extra"},
        {"--link"},
        {"--id", ""},
        {"--id", "QV000012"},
        {"--firmware", "1"},
        {"--firmware", "1.x"},
        {"--firmware", "65536.0"},
        {"--fault-status", "0"},
        {"--fault-status", "256"},
        {"--fault-status", "-1"},
        {"--reply-delay", "ten"},
        {"--fault-no-id=1"},
        {"--motion", "wobbly"},
        {"--script", "/nonexistent/script"},
        {"--orientation", "1,0,0"},
        {"--orientation", "0,0,0,0"},
        {"--hard-iron", "1,2,x"},
        {"--soft-iron", "1,0,0,0,1,0,0,0"},
        {"--noise", "-1"},
        {"--clock-start", "4294967296"},
        {"--transmit-fifo", "8"},
        {"--fault-pause-every", "0"},
        {"--flip-bits", "0"},
        {"--flip-bits", "100000001"},
        {"--clock-ppm", "10001"},
        {"--clock-ppm", "fast"},
        {"--arrival-jitter", "-1"},
        {"--arrival-jitter", "101"},
        {"--mag-delay-ms", "-1"},
        {"--acc-delay-ms", "1001"},
        {"--mag-delay-ms", "late"},
        {"--replug-after", "600001"},
        {"--replug-keep-settings"},
        {"--replug-keep-settings=1", "--replug-after", "10"},
        {"--replay", ""},
        {"--replay", "a.mcap", "--speed", "0"},
        {"--replay", "a.mcap", "--speed", "1001"},
        {"--replay", "a.mcap", "--loop=1"},
        {"--replay", "a.mcap", "--tracker", ""},
        {"--tracker", "QV00001"},
        {"--loop"},
        {"--speed", "2"},
        {"--motion", "still", "--replay", "a.mcap"},
        {"--replay", "a.mcap", "--noise", "0"},
        {"--replay", "a.mcap", "--mag-delay-ms", "5"},
        {"--replay", "a.mcap", "--state", "memory.bin"},
        {"--replay", "a.mcap", "--clock-start", "5"},
    };
    for (const auto& args : cases)
        EXPECT_THROW(sim::parseProgramOptions(args), sim::UsageError) << args[0];
}

// A motion script that cannot be used is a usage error naming the file and
// the reason, found without waiting on a FIFO or reading on without end; the
// message quotes the offending text safely.
TEST(ProgramOptions, UnusableScriptFilesAreRefusedWithTheReason) {
    TempDir dir;
    // A FIFO would make a plain read of it block; the parser has to refuse it by its file type.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit.
    writeFile(dir.file("large"), std::string(2 << 20, '#'));
    // The control bytes in this line must appear in the message as \x escapes, as the expected
    // text shows.
    writeFile(dir.file("escape"), "1 0 0 \x1b[2J\n");
    // A file holding only a comment line yields no segment and is refused.
    writeFile(dir.file("empty"), "# nothing but a comment\n");
    ::mkdir(dir.file("dir").c_str(), 0700);
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {dir.file("dir"), "is a directory"},
        {dir.file("fifo"), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {dir.file("large"), "larger than 1048576 bytes"},
        {dir.file("missing"), "no such file"},
        {dir.file("escape"), "line 1: '\\x1B[2J' is not a number"},
        {dir.file("empty"), "no segment"},
    };
    // Each message must begin with "--script '<path>': " and then contain the reason.
    for (const auto& c : cases) {
        try {
            sim::parseProgramOptions({"--script", c.path});
            // Reached only when parsing did not throw.
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const sim::UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("--script '" + c.path + "': "), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    ::rmdir(dir.file("dir").c_str());
}

// Control bytes in an argument appear as upper-case \x escapes, and an oversized argument is
// replaced by its byte count, so every message stays under 200 characters.
TEST(ProgramOptions, MessagesQuoteArgumentsSafely) {
    const struct {
        Args args;
        std::string says;
    } cases[] = {
        {{"--\x1b]0;title\x07"}, "unknown option '--\\x1B]0;title\\x07'"},
        {{"--id", "\x1b[31m"}, "identification '\\x1B[31m'"},
        {{"--seed", std::string(100000, '9')}, "(100000 bytes)"},
    };
    for (const auto& c : cases) {
        try {
            sim::parseProgramOptions(c.args);
            ADD_FAILURE() << "accepted " << c.args[0];
        } catch (const sim::UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_LT(message.size(), 200u);
            // No byte below 0x20 may reach the message, not even a newline.
            for (const char ch : message) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
        }
    }
}

}  // namespace
