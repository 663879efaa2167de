// The orientation_replay command: options in any order, its output row by
// row as the rows come in, and its errors: what is printed, what is not, and
// the exit status.
#include "replay_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "orientation_filter.h"
#include "robust_orientation_filter.h"

namespace {

using Args = std::vector<std::string>;

// Exit status and both captured output streams of one command run.
struct Result {
    int status;
    std::string out, err;
};

// Standard input is served from the string, which is empty by default for cases that only test the
// options.
Result run(const Args& args, const std::string& standardInput = "") {
    std::stringbuf in(standardInput, std::ios::in);
    std::ostringstream out, err;
    const int status = Replay::runCommand(args, in, out, err);
    return {status, out.str(), err.str()};
}

const char kHeader[] = "t_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z";

// Rows 3.5 ms apart whose magnetometer y cycles through k % 7, so the filter's output changes from
// row to row; row 3 has t = 0.0105.
std::string recording(int rows) {
    std::string text = std::string(kHeader) + "\n";
    for (int k = 0; k < rows; ++k) {
        char row[160];
        std::snprintf(row, sizeof row, "%.4f,0.5,-1.2,9.7,0.3,-0.1,0.2,20,%d,-40\n", k * 0.0035,
                      k % 7);
        text += row;
    }
    return text;
}

// A recording with a ground truth: the sensor at rest, level, facing north,
// whose true sensor-to-ENU quaternion is a turn of 90 degrees about z.
std::string scored(int rows, const std::string& truth = "0.7071068,0,0,0.7071068",
                   const char* movement = "1") {
    // Rows at rest, 10 ms apart, all sharing the same truth and movement columns, so one argument
    // makes every row of the file bad.
    std::string text = std::string(kHeader) + ",gt_qw,gt_qx,gt_qy,gt_qz,movement\n";
    for (int k = 0; k < rows; ++k)
        text +=
            std::to_string(k * 0.01) + ",0,0,9.81,0,0,0,20,0,-40," + truth + "," + movement + "\n";
    return text;
}

// Each test gets its own directory, named after the line of its test, so files do not collide
// between tests; TearDown deletes it.
class TempFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("replay_command_test." +
                std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string file(const std::string& name, const std::string& contents) {
        const std::string path = (dir_ / name).string();
        // Binary mode writes the contents byte for byte, with no newline translation.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::filesystem::path dir_;
};

// The output is what the filter writes into the samples, row by row, in a
// form that reads back to the same floats.
template <class Filter>
void expectFilterOutput(const std::string& input, const std::string& output) {
    // Runs a Filter directly over the same parsed rows and requires each output row to match its
    // quaternion exactly, not just approximately.
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "t_s,qw,qx,qy,qz");
    Filter direct;
    std::istringstream rows(input);
    std::getline(rows, line);  // header
    int count = 0;
    float last = 1;
    while (std::getline(rows, line)) {
        double t;
        SensorSample s{};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%f,%f,%f,%f,%f,%f,%f,%f,%f", &t, &s.acc[0],
                              &s.acc[1], &s.acc[2], &s.gyr[0], &s.gyr[1], &s.gyr[2], &s.mag[0],
                              &s.mag[1], &s.mag[2]),
                  10);
        // Times become 100 us ticks, rounded rather than truncated, so a product that comes out
        // just below 35 still becomes 35.
        s.timestamp = static_cast<uint32_t>(std::nearbyint(t * 10000));
        SensorSample expected = s;
        // The filter writes its orientation into expected.quat, and the command's row must
        // reproduce it float for float.
        direct.update(&s, &expected, 1.0);
        ASSERT_TRUE(std::getline(lines, line));
        double outT;
        float q[4];
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%f,%f,%f,%f", &outT, &q[0], &q[1], &q[2], &q[3]),
                  5)
            << line;
        // The command must echo each row's time unchanged.
        EXPECT_EQ(outT, t);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], expected.quat[i]) << "row " << count;
        last = q[0];
        ++count;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "one row per sample";
    // Without this, both sides could pass by staying at an untouched identity quaternion.
    EXPECT_NE(last, 1.0f) << "past the warm-up the filter turns";
}

TEST(ReplayCommand, WritesTheFiltersOrientationWhateverTheOptionOrder) {
    const std::string input = recording(50);
    // "-" names standard input as the recording.
    const Result standard = run({"-"}, input);
    ASSERT_EQ(standard.status, 0) << standard.err;
    expectFilterOutput<Quorvane::OrientationFilter>(input, standard.out);

    const Result robust = run({"--profile", "robust", "-"}, input);
    ASSERT_EQ(robust.status, 0) << robust.err;
    expectFilterOutput<Quorvane::RobustOrientationFilter>(input, robust.out);
    // Option before or after the input, in = form, and after "--" must all give the same output.
    for (const Args& args : {Args{"-", "--profile", "robust"}, Args{"--profile=robust", "-"},
                             Args{"--profile", "robust", "--", "-"}}) {
        const Result r = run(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, robust.out) << args[0];
    }
    // "standard" is the profile's name everywhere else; "default" stays for
    // the scripts written before.
    for (const Args& args : {Args{"-", "--profile", "standard"}, Args{"--profile=standard", "-"},
                             Args{"-", "--profile", "default"}, Args{"--profile=default", "-"}}) {
        const Result r = run(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, standard.out) << ::testing::PrintToString(args);
    }
    // A byte-order mark before the header changes nothing.
    const Result marked = run({"-"}, "\xEF\xBB\xBF" + input);
    EXPECT_EQ(marked.status, 0) << marked.err;
    EXPECT_EQ(marked.out, standard.out);
}

// Rows go out before the command waits for more input: a recording arriving
// through a pipe is answered as it arrives.
TEST(ReplayCommand, RowsGoOutAsTheyAreRead) {
    // Hands out the input one line per underflow and records how many output lines exist at each
    // request, showing whether rows were written before more input was read.
    class RowByRow : public std::streambuf {
      public:
        RowByRow(const std::string& text, const std::ostringstream& out) : out_(out) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) rows_.push_back(line + "\n");
        }
        std::vector<std::size_t> outputLinesSeen;  // at each request for more input

      protected:
        // Called when the get area is empty; the output is counted before the next line is
        // supplied.
        int_type underflow() override {
            const std::string o = out_.str();
            outputLinesSeen.push_back(
                static_cast<std::size_t>(std::count(o.begin(), o.end(), '\n')));
            if (next_ >= rows_.size()) return traits_type::eof();
            std::string& row = rows_[next_++];
            setg(row.data(), row.data(), row.data() + row.size());
            // Returns the first character without consuming it; the get area now covers the whole
            // row.
            return traits_type::to_int_type(row[0]);
        }

      private:
        const std::ostringstream& out_;
        std::vector<std::string> rows_;
        std::size_t next_ = 0;
    };
    std::ostringstream out, err;
    RowByRow in(recording(20), out);
    ASSERT_EQ(Replay::runCommand({"-"}, in, out, err), 0) << err.str();
    // Asked for line k + 1 (k >= 2), the output holds its header and k - 1 rows.
    ASSERT_EQ(in.outputLinesSeen.size(), 22u);
    for (std::size_t k = 2; k < in.outputLinesSeen.size(); ++k)
        EXPECT_EQ(in.outputLinesSeen[k], k) << "asking for line " << k + 1;
}

// Every usage error must exit with 2, name the problem, point to --help and print nothing on
// standard output.
TEST(ReplayCommand, UsageErrors) {
    const struct {
        Args args;
        const char* says;
    } cases[] = {
        {{}, "no input file"},
        {{"--profile"}, "--profile needs"},
        {{"--profile", "fast", "-"}, "expects standard or robust, not 'fast'"},
        {{"--profile", "robust", "--profile", "default", "-"}, "given twice"},
        {{"--bogus", "-"}, "unknown option '--bogus'"},
        {{"-", "--\x1b[31m"}, "unknown option '--\\x1B[31m'"},
        {{"a.csv", "b.csv"}, "one input file"},
        {{"--accuracy", "-", "-"}, "only once"},
        {{"--accuracy"}, "no input file"},
        {{"--mag-delay", "-"}, "--mag-delay needs --profile robust"},
        {{"--mag-delay-compensation", "off", "-"},
         "--mag-delay-compensation needs --profile robust"},
        {{"--profile", "robust", "--mag-delay-compensation", "maybe", "-"},
         "expects on or off, not 'maybe'"},
        {{"--profile", "robust", "--mag-delay-compensation"}, "needs on or off"},
        {{"--profile=robust", "--mag-delay-compensation=on", "--mag-delay-compensation=off", "-"},
         "given twice"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'orientation_replay --help'"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // --help wins even after an input and goes to standard output with status 0.
    const Result help = run({"-", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: orientation_replay"), std::string::npos);
}

TEST_F(TempFiles, AccuracyScoresEveryFileBeforePrintingAny) {
    const std::string good = file("good.csv", scored(40));
    const Result ok = run({"--accuracy", good, "--profile", "robust"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The score line begins with the file's path.
    EXPECT_EQ(ok.out.rfind(good + ": total ", 0), 0u) << ok.out;
    EXPECT_NE(ok.out.find("over 40 samples"), std::string::npos) << ok.out;

    const struct {
        const char* name;
        std::string contents;
        const char* says;
    } bad[] = {
        {"nothing moves", scored(40, "0.7071068,0,0,0.7071068", "0"), "nothing to score"},
        {"truth unknown throughout", scored(40, "nan,nan,nan,nan"), "nothing to score"},
        {"no rows", scored(0), "nothing to score"},
        {"zero truth", scored(40, "0,0,0,0"), "its norm is 0"},
        {"truth twice too long", scored(40, "2,0,0,0"), "its norm is 2"},
        {"truth partly unknown", scored(40, "nan,0,0,1"), "unit quaternion"},
        {"truth infinite", scored(40, "inf,0,0,0"), "unit quaternion"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const std::string path = file("bad.csv", c.contents);
        // The good file comes first: its score must not be printed either.
        const Result r = run({"--accuracy", good, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const std::string zero = file("zero.csv", scored(40, "0,0,0,0"));
    EXPECT_NE(run({"--accuracy", zero}).err.find("zero.csv:2: columns gt_qw..gt_qz"),
              std::string::npos);
}

TEST_F(TempFiles, InputsThatCannotBeRead) {
    // A path inside the test directory that is never created.
    const std::string missing = (dir_ / "missing.csv").string();
    const struct {
        Args args;
        std::string says;
    } cases[] = {
        {{dir_.string()}, dir_.string() + ": is a directory"},
        {{"--accuracy", dir_.string()}, "is a directory"},
        {{missing}, missing + ": cannot open: No such file"},
        {{(dir_ / "a\x1b]0;x\x07.csv").string()}, "a\\x1B]0;x\\x07.csv': cannot open"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The robust filter's magnetometer delay: printed after the scores or the
// rows when asked for, and the compensation switched off changes the output
// while the estimate stays the same.
TEST_F(TempFiles, MagDelayIsPrintedAndItsCompensationSwitched) {
    // A minute of level turning about z at 2 + cos(2 t) rad/s, so turned by
    // 2 t + sin(2 t) / 2, with the field read 10 ms late (the truth is a
    // placeholder: only the delay is looked at).
    std::string text = std::string(kHeader) + ",gt_qw,gt_qx,gt_qy,gt_qz,movement\n";
    for (int k = 0; k < 6000; ++k) {
        const double t = 0.01 * k, late = t - 0.010;
        const double turned = 2 * late + 0.5 * std::sin(2 * late);
        char row[200];
        std::snprintf(row, sizeof row, "%.2f,0,0,9.81,0,0,%.6f,%.6f,%.6f,-40,1,0,0,0,1\n", t,
                      2 + std::cos(2 * t), 20 * std::cos(turned), -20 * std::sin(turned));
        text += row;
    }
    const std::string path = file("turning.csv", text);
    const Result on = run({"--profile", "robust", "--mag-delay", "--accuracy", path});
    ASSERT_EQ(on.status, 0) << on.err;
    // "10." matches any delay estimate from 10.0 to 10.9 ms.
    EXPECT_NE(on.out.find("; magnetometer delay 10."), std::string::npos) << on.out;
    EXPECT_NE(on.out.find(" ms (standard error "), std::string::npos) << on.out;
    EXPECT_NE(on.out.find(", confidence "), std::string::npos) << on.out;
    const Result off = run(
        {"--profile", "robust", "--mag-delay", "--mag-delay-compensation=off", "--accuracy", path});
    ASSERT_EQ(off.status, 0) << off.err;
    // After the ';' the delay report is the same with compensation off; before it, the scores must
    // differ.
    EXPECT_EQ(off.out.substr(off.out.find(';')), on.out.substr(on.out.find(';')));
    EXPECT_NE(off.out.substr(0, off.out.find(';')), on.out.substr(0, on.out.find(';')))
        << "the scores differ";
    // Not asked for: not printed.
    EXPECT_EQ(run({"--profile", "robust", "--accuracy", path}).out,
              on.out.substr(0, on.out.find(';')) + "\n");
    // Replaying, it goes to standard error after the rows.
    const Result rows = run({"--profile", "robust", "--mag-delay", path});
    ASSERT_EQ(rows.status, 0) << rows.err;
    // rfind at position 0 tests that the error output starts with this text.
    EXPECT_EQ(rows.err.rfind("orientation_replay: " + path + ": magnetometer delay 10.", 0), 0u)
        << rows.err;
    // Too short to tell.
    const Result shortRun = run({"--profile", "robust", "--mag-delay", "-"}, recording(50));
    EXPECT_NE(shortRun.err.find("magnetometer delay not known yet"), std::string::npos)
        << shortRun.err;
}

// A faulty row stops the run: the rows before it are out, nothing after it.
TEST(ReplayCommand, FaultyRowStopsTheOutputThere) {
    const std::string input =
        recording(10) + "0.5,0,0,x,0,0,0,20,0,-40\n" + recording(3).substr(sizeof kHeader);
    const Result r = run({"-"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input:12: column 'acc_z': malformed number 'x'"),
              std::string::npos)
        << r.err;
    // The header and the 10 good rows, nothing from the rows after the bad one.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11);
}

// Time that repeats or goes back is replayed, but said: the filter's time
// step there is not positive. Time that only advances says nothing.
TEST(ReplayCommand, TimeThatDoesNotAdvanceIsWarnedAbout) {
    // Builds a recording whose rows differ only in their time column.
    const auto rows = [](std::initializer_list<const char*> times) {
        std::string text = std::string(kHeader) + "\n";
        for (const char* t : times) text += std::string(t) + ",0,0,9.81,0,0,0,20,0,-40\n";
        return text;
    };
    const struct {
        const char* what;
        std::string input;
        const char* says;  // nullptr: no warning
    } cases[] = {
        {"advancing", rows({"0", "0.01", "0.02", "0.03"}), nullptr},
        {"advancing by one tick", rows({"0", "0.0001", "0.0002"}), nullptr},
        {"a repeat", rows({"0", "0.01", "0.01", "0.02"}), "at 1 row, first at line 4"},
        {"back once", rows({"0", "0.01", "0.02", "0.005", "0.03"}), "at 1 row, first at line 5"},
        {"within one tick", rows({"0", "0.01", "0.01004"}), "at 1 row, first at line 4"},
        {"back and repeats", rows({"0", "0.5", "0.1", "0.2", "0.2", "0.2", "1"}),
         "at 3 rows, first at line 4"},
        {"after a blank line", rows({"0", "0.01"}) + "\n" + rows({"0.01"}).substr(sizeof kHeader),
         "at 1 row, first at line 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run({"-"}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        // Newlines minus the header, and minus the blank line when the input has one.
        const long rowsIn = std::count(c.input.begin(), c.input.end(), '\n') -
                            (c.input.find("\n\n") != std::string::npos ? 2 : 1);
        // One output row per input row, plus the output header.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), rowsIn + 1) << "every row out";
        if (!c.says) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_NE(
            r.err.find("warning: standard input: time does not advance " + std::string(c.says)),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("can't be trusted"), std::string::npos) << r.err;
    }
    // A faulty row later still stops the run; the warning about the rows
    // before it comes first.
    const Result faulty = run({"-"}, rows({"0", "0.01", "0.01"}) + "0.02,0,0,x,0,0,0,20,0,-40\n");
    EXPECT_EQ(faulty.status, 1);
    const std::size_t warning = faulty.err.find("first at line 4");
    ASSERT_NE(warning, std::string::npos) << faulty.err;
    EXPECT_GT(faulty.err.find("malformed number"), warning) << faulty.err;
}

// Each content is checked both as a named file and through standard input, and the message must
// name each source accordingly.
TEST_F(TempFiles, RecordingWithoutRowsSaysNoSamples) {
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"header only", std::string(kHeader) + "\n"},
        {"header without newline", kHeader},
        {"header and blank lines", std::string(kHeader) + "\n\n  \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("empty.csv", c.contents);
        for (const Args& args : {Args{path}, Args{"-"}}) {
            const Result r = run(args, c.contents);
            EXPECT_EQ(r.status, 1);
            const std::string source = args[0] == "-" ? "standard input" : path;
            EXPECT_NE(r.err.find("orientation_replay: " + source + ": no samples"),
                      std::string::npos)
                << r.err;
            // The output header goes out before the lack of samples is found.
            EXPECT_EQ(r.out, "t_s,qw,qx,qy,qz\n");
        }
    }
}

}  // namespace
