/*
 * Implements the orientation_replay command: runCommand() parses the arguments into an Invocation,
 * then prints the usage, replays one recording to out, or scores every given file for accuracy. A
 * replay streams rows from a CsvReader through a fresh HostFilter into an OrientationWriter,
 * flushing the output before each input read and noting time order so that it can warn at the end.
 * Usage errors return 2, run errors return 1 with a message on err, and success returns 0.
 */
#include "replay_command.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "accuracy.h"
#include "host_filter.h"
#include "replay_csv.h"
#include "text_excerpt.h"

namespace Replay {

// The help text printed unchanged by --help; the input, output and error behaviour it states is
// carried out by the code below.
const char kUsage[] =
    R"(Usage: orientation_replay [--profile standard|robust] [--mag-delay]
                          [--mag-delay-compensation on|off] FILE
       orientation_replay [--profile standard|robust] [--mag-delay]
                          [--mag-delay-compensation on|off] --accuracy FILE...
       orientation_replay --help

Runs the tracker's host orientation filter over a recording, exactly as the
library runs it on a live tracker (a fresh filter, jitter reduction off), and
writes the orientation it would put into every sample. Options and files may
come in any order; after --, every argument is a file.

Input: a CSV file (FILE, or - for standard input) with one header line (a
UTF-8 byte-order mark before it is ignored). The columns are found by name, in
any order; other columns are ignored:
  t_s                   time in seconds; it becomes the device timestamp in
                        100 us ticks (rounded, wrapping at 2^32 like the clock)
  acc_x, acc_y, acc_z   accelerometer, m/s^2 (specific force: +9.81 upwards at rest)
  gyr_x, gyr_y, gyr_z   gyroscope, rad/s
  mag_x, mag_y, mag_z   magnetometer, any unit
Fields are numbers ("nan" and "inf" are accepted; the filter skips such
readings). Blank lines are ignored. A line may be up to 1 MiB long. The input
is read row by row, so a recording of any size takes little memory.

Output (standard output): CSV with the header t_s,qw,qx,qy,qz and one row per
input row, written as the rows are read: t_s as read and the quaternion Q_SW
(w, x, y, z), which maps world vectors into the sensor frame; the world has x
towards magnetic north, y west and z up. The first 5 rows are the identity
while the filter warms up.

--profile standard|robust
  The host filter to run: standard (the tracker's default filter, also when
  the option is absent; "default" is accepted for it too) or robust (the
  opt-in filter profile 1: gyroscope bias estimation, motion-robust
  inclination, heading-only magnetometer correction with magnetic disturbance
  rejection).

--mag-delay
  With --profile robust: print how late the magnetometer reads the field,
  behind the gyroscope, as the filter estimated it from the recording (by
  the end of it): the delay in milliseconds, its standard error and a
  confidence from 0 to 1. With --accuracy it follows each file's scores on
  the same line; without, it goes to standard error after the rows, as
  "orientation_replay: FILE: magnetometer delay ...". While the recording
  has too little turning to tell, it says "not known yet".

--mag-delay-compensation on|off
  With --profile robust: whether the filter reads each magnetometer reading
  through the orientation of the instant it was measured, by its delay
  estimate (default on). Off, the filter's output is that of a filter
  without the compensation; the estimate (--mag-delay) is made either way.

--accuracy FILE...
  For recordings that also carry a ground truth: columns gt_qw, gt_qx, gt_qy,
  gt_qz (a unit quaternion mapping sensor vectors into an East-North-Up world,
  nan in all four where unknown) and optionally movement (1 = moving). Prints,
  per file, the RMSE in degrees of the total, heading and inclination error
  over the moving samples with a known truth, measured as defined for the BROAD
  benchmark: D. Laidig, M. Caruso, A. Cereatti, T. Seel, "BROAD - A Benchmark
  for Robust Inertial Orientation Estimation", Data 6(7):72, 2021,
  doi:10.3390/data6070072 (data licence CC BY 4.0). Every file is scored
  before the first line is printed. A truth that is not a unit quaternion,
  and a file without a single moving sample with a known truth, are errors.

Errors: a file that cannot be opened or read (a directory, a read error), a
missing or duplicated column, a line longer than 1 MiB, a row whose field count
differs from the header, a malformed number or a negative time stop the run
with a message naming the file, line and column, and exit status 1. The rows
before the faulty one have been written by then; nothing after it is. With
--accuracy nothing is printed at all. A recording with a header and no rows
says "no samples" and exits with status 1. Usage errors exit with status 2.

Warnings (standard error; the run goes on): rows whose time is not later than
the row before, on the clock's 100 us ticks, with their count and the first
line. The filter's time step there is zero or runs backwards, so the
orientation from such a row on can't be trusted.
)";

namespace {

// Kept apart from Error so runCommand() can give it exit status 2 and a pointer to --help.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The parsed command line; the defaults hold when an option is absent.
struct Invocation {
    bool help = false;
    bool accuracy = false;
    Quorvane::FilterProfile profile = Quorvane::StandardProfile;
    bool printMagDelay = false;
    bool magDelayCompensation = true;
    std::vector<std::string> files;
};

// Only the exact words on and off are accepted; anything else is a usage error quoting an excerpt
// of the value.
bool switchNamed(const std::string& option, const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw UsageError(option + " expects on or off, not " + excerpt(value));
}

// default is accepted as another name for standard.
Quorvane::FilterProfile profileNamed(const std::string& name) {
    if (name == "standard" || name == "default") return Quorvane::StandardProfile;
    if (name == "robust") return Quorvane::RobustProfile;
    throw UsageError("--profile expects standard or robust, not " + excerpt(name));
}

// Parses every argument in one pass and checks the combinations afterwards, so options may come
// between files.
Invocation parseArguments(const std::vector<std::string>& args) {
    Invocation result;
    bool profileGiven = false;
    bool compensationGiven = false;
    bool options = true;  // until --
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After --, and for -, an empty string or anything not starting with a dash, the argument
        // is a file.
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            result.files.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--help" || arg == "-h") {
            result.help = true;
        } else if (arg == "--accuracy") {
            result.accuracy = true;
        } else if (arg == "--mag-delay") {
            result.printMagDelay = true;
        } else if (arg == "--mag-delay-compensation" ||
                   arg.rfind("--mag-delay-compensation=", 0) == 0) {
            // Both the separate-value form and the = form count toward the once-only rule, so
            // --mag-delay-compensation on with --mag-delay-compensation=off is an error.
            if (compensationGiven) throw UsageError("--mag-delay-compensation given twice");
            compensationGiven = true;
            if (arg == "--mag-delay-compensation") {
                if (i + 1 >= args.size())
                    throw UsageError("--mag-delay-compensation needs on or off");
                // The next argument is taken as the value even when it begins with a dash.
                result.magDelayCompensation = switchNamed(arg, args[++i]);
            } else {
                // sizeof of the literal counts its terminating zero, hence the - 1: the value
                // starts right after the =.
                result.magDelayCompensation = switchNamed(
                    "--mag-delay-compensation", arg.substr(sizeof "--mag-delay-compensation=" - 1));
            }
        } else if (arg == "--profile" || arg.rfind("--profile=", 0) == 0) {
            if (profileGiven) throw UsageError("--profile given twice");
            profileGiven = true;
            if (arg == "--profile") {
                if (i + 1 >= args.size()) throw UsageError("--profile needs standard or robust");
                result.profile = profileNamed(args[++i]);
            } else {
                result.profile = profileNamed(arg.substr(sizeof "--profile=" - 1));
            }
        } else {
            throw UsageError("unknown option " + excerpt(arg));
        }
    }
    // With --help nothing else is checked, so the usage prints even beside a bad combination.
    if (result.help) return result;
    // When both delay options appear with the standard profile, --mag-delay is the one the message
    // names.
    if ((result.printMagDelay || compensationGiven) && result.profile != Quorvane::RobustProfile)
        throw UsageError(
            std::string(result.printMagDelay ? "--mag-delay" : "--mag-delay-compensation") +
            " needs --profile robust: the standard filter does not estimate the "
            "magnetometer's delay");
    if (result.files.empty()) throw UsageError("no input file");
    if (!result.accuracy && result.files.size() > 1)
        throw UsageError("one input file, or --accuracy for several");
    // Each "-" adds 1; a second one is refused because standard input can be read only once.
    std::size_t standardInputs = 0;
    for (const std::string& f : result.files) standardInputs += f == "-";
    if (standardInputs > 1) throw UsageError("standard input (-) can be read only once");
    return result;
}

// The input named on the command line: standard input for "-", else a file.
class Input {
  public:
    Input(const std::string& path, std::streambuf& standardInput)
        : source_(path == "-" ? "standard input" : printable(path)) {
        if (path == "-") {
            buffer_ = &standardInput;
            return;
        }
        std::error_code ignored;
        // A directory is refused before opening; errors from is_directory itself are ignored, so a
        // path it can't inspect goes on to open().
        if (std::filesystem::is_directory(path, ignored))
            throw Error(source_ + ": is a directory, not a recording");
        // errno is cleared first so the message adds strerror only when the failed open() set it.
        errno = 0;
        // Opened in binary mode, so the bytes reach the reader without line-end translation.
        if (!file_.open(path, std::ios::in | std::ios::binary))
            throw Error(source_ + ": cannot open" +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
        buffer_ = &file_;
    }
    std::streambuf& buffer() { return *buffer_; }
    const std::string& source() const { return source_; }

  private:
    std::string source_;
    std::filebuf file_;
    std::streambuf* buffer_ = nullptr;
};

// Rows whose time is not later than the row before, on the device clock's
// 100 us ticks: there the filter's time step is zero or runs backwards.
class TimeOrder {
  public:
    // Times are rounded to 100 us ticks first: 0.00001 s and 0.00002 s both round to tick 0, so
    // the second row counts as not advancing.
    void see(double seconds, std::uint64_t line) {
        const double tick = std::nearbyint(seconds * 10000);
        // The first row only sets last_; count_++ == 0 is evaluated only for a row that does not
        // advance, so firstLine_ keeps the first such line.
        if (rows_++ > 0 && tick <= last_ && count_++ == 0) firstLine_ = line;
        // last_ follows every row, so for times 1.0, 0.5, 0.7 only the 0.5 row is counted, because
        // 0.7 is later than 0.5.
        last_ = tick;
    }
    std::uint64_t rows() const { return rows_; }
    // Warns on err when time ran backwards or stood still.
    void report(const std::string& source, std::ostream& err) const {
        // Nothing is written when every row advanced.
        if (count_ == 0) return;
        err << "orientation_replay: warning: " << source << ": time does not advance at " << count_
            << (count_ == 1 ? " row" : " rows") << ", first at line " << firstLine_
            << " (a time that repeats or goes back): the filter's time step there is not "
               "positive, so the orientation after such a row can't be trusted\n";
    }

  private:
    std::uint64_t rows_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t firstLine_ = 0;
    double last_ = 0;
};

// Replays one recording, writing every row as it is computed. Warnings go
// to err.
void replayToOutput(Input& input, const Invocation& call, std::ostream& out, std::ostream& err) {
    // row[0] is used below as the time in seconds, both for the time-order check and as the t_s
    // written out.
    CsvReader row(input.buffer(), input.source(), sensorColumns());
    OrientationWriter writer(out);
    // Rows computed so far go out before the reader waits for more input, so
    // a recording arriving through a pipe is answered as it arrives.
    row.beforeRead([&] { writer.flush(); });
    Quorvane::HostFilter filter(call.profile);
    // parseArguments() allows an explicit compensation setting only with the robust profile; the
    // default of true is passed either way.
    filter.setMagDelayCompensation(call.magDelayCompensation);
    TimeOrder order;
    try {
        while (row.next()) {
            SensorSample sample = sensorSample(row);
            // Time order is noted per row, so the warning can give the line of the first row that
            // does not advance.
            order.see(row[0], row.line());
            const SensorSample reading = sample;
            // update() reads from reading and writes its orientation into sample; the copy keeps
            // input and output separate.
            filter.update(&reading, &sample, 1.0);
            writer.write(row[0], sample);
        }
    } catch (const Error&) {
        // The rows before a faulty one are good: they go out, the error after.
        try {
            writer.flush();
        } catch (const Error&) {
            // The faulty row is the error to report, not a failing output.
        }
        // The time-order warning still goes out before the row error is rethrown.
        order.report(input.source(), err);
        throw;
    }
    writer.flush();
    order.report(input.source(), err);
    // A recording cut off after its header is no replay.
    if (order.rows() == 0) throw Error(input.source() + ": no samples: a header and no rows");
    Quorvane::MagDelayEstimate delay;
    // The delay line appears only when it was asked for and the filter gives an estimate.
    if (call.printMagDelay && filter.magDelay(&delay))
        err << "orientation_replay: " << input.source() << ": " << describe(delay) << "\n";
}

// Scores every file before printing anything, so an error in any file leaves the output empty.
void printScores(const Invocation& call, std::streambuf& standardInput, std::ostream& out) {
    std::vector<std::pair<std::string, Rmse>> scores;
    for (const std::string& path : call.files) {
        // Files are opened one at a time, and each Input is released at the end of its iteration.
        Input input(path, standardInput);
        // Standard input is listed as -, other files by their printable name.
        scores.emplace_back(path == "-" ? "-" : input.source(),
                            scoreRecording(input.buffer(), input.source(), call.profile,
                                           call.magDelayCompensation));
    }
    for (const auto& [name, rmse] : scores) {
        out << name << ": " << describe(rmse);
        if (call.printMagDelay && rmse.hasMagDelay) out << "; " << describe(rmse.magDelay);
        out << "\n";
    }
    out.flush();
    // A failed output stream is an error reported with strerror of the errno at this point.
    if (!out) throw Error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

int runCommand(const std::vector<std::string>& args, std::streambuf& standardInput,
               std::ostream& out, std::ostream& err) {
    Invocation call;
    try {
        call = parseArguments(args);
    } catch (const UsageError& e) {
        err << "orientation_replay: " << e.what() << "\n"
            << "Try 'orientation_replay --help'.\n";
        return 2;
    }
    if (call.help) {
        out << kUsage;
        out.flush();
        // The usage exits with 1 when writing it failed.
        return out ? 0 : 1;
    }
    // Any std::exception from opening, reading, scoring or writing becomes status 1 with its
    // message.
    try {
        if (call.accuracy) {
            printScores(call, standardInput, out);
        } else {
            Input input(call.files[0], standardInput);
            replayToOutput(input, call, out, err);
        }
    } catch (const std::exception& e) {
        err << "orientation_replay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace Replay
