// The independent check of an MCAP file a test wrote: tests/node/check_mcap.mjs
// reads it with the MCAP reader published on npm (both front to back and
// through its summary, with every CRC and index checked) and decodes each
// message through the schema text stored in the file with the ROS 2 message
// packages from npm. A test compares the decoded values with what it wrote.
//
// ./run test installs the packages into build/node (QUORVANE_NODE_DIR, set
// by CMake; the environment variable of that name wins). Without node or the
// packages the check is skipped with a message, except in CI (CI=true),
// where it fails. Link the test program with quorvane_mcap_check.
//
// Usage, at the end of a test (it may skip the rest):
//     QUORVANE_CHECK_MCAP(check, path);
//     EXPECT_EQ(check.messages.size(), 3u);
//     EXPECT_EQ(check.messages[0].fields.at("header.stamp.sec"), "12");
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifndef QUORVANE_MCAP_CHECK_SCRIPT
#error "link the test with quorvane_mcap_check (it names the script and the packages' folder)"
#endif

namespace Quorvane::testing {

// One message as the npm packages decoded it.
struct CheckedMessage {
    std::string topic;
    std::uint64_t logTime = 0;  // ns
    std::uint32_t sequence = 0;
    // Flattened field names ("header.stamp.sec", "orientation_covariance.0")
    // to values: numbers as JavaScript's String() prints them (a double
    // reads back exactly with std::stod), 64-bit integers in decimal.
    std::map<std::string, std::string> fields;
};

struct CheckedMetadata {
    std::string name;
    std::map<std::string, std::string> entries;
};

struct McapCheck {
    bool skipped = false;                  // no node or no packages (never in CI): failure says why
    std::string failure;                   // what the check found wrong; empty when it passed
    std::vector<CheckedMessage> messages;  // in file order
    std::vector<CheckedMetadata> metadata;
    std::uint64_t chunks = 0;
};

namespace mcap_check_detail {

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// "a=1;b=2" as a map; a value may hold '=' but not ';'.
inline std::map<std::string, std::string> pairs(const std::string& s) {
    std::map<std::string, std::string> m;
    if (s.empty()) return m;
    for (const std::string& item : split(s, ';')) {
        const auto eq = item.find('=');
        m[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    return m;
}

inline std::string readAll(std::FILE* f) {
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return out;
}

}  // namespace mcap_check_detail

inline std::string mcapCheckNodeDir() {
    const char* env = std::getenv("QUORVANE_NODE_DIR");
    return env && *env ? env : QUORVANE_NODE_DIR;
}

// Runs the check on path and waits for it (node takes about a second).
inline McapCheck checkMcap(const std::string& path) {
    using namespace mcap_check_detail;
    McapCheck check;
    const char* ci = std::getenv("CI");
    const bool required = ci && std::string(ci) == "true";
    const std::string nodeDir = mcapCheckNodeDir();
    auto unavailable = [&](const std::string& why) {
        check.skipped = !required;
        check.failure = why + "; the MCAP file is not checked by the npm packages" +
                        (required ? " (CI=true requires it)" : " (./run test installs them)");
        return check;
    };
    if (std::system("command -v node >/dev/null 2>&1") != 0) return unavailable("node not found");

    char errorsPath[] = "/tmp/quorvane_mcap_check_XXXXXX";
    const int errorsFd = mkstemp(errorsPath);
    if (errorsFd < 0) {
        check.failure = "cannot make a temporary file for node's messages";
        return check;
    }
    ::close(errorsFd);
    const std::string command = "QUORVANE_NODE_DIR=" + shellQuoted(nodeDir) + " node " +
                                shellQuoted(QUORVANE_MCAP_CHECK_SCRIPT) + " " + shellQuoted(path) +
                                " 2>" + shellQuoted(errorsPath);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::remove(errorsPath);
        check.failure = "cannot start node";
        return check;
    }
    const std::string out = readAll(pipe);
    const int status = ::pclose(pipe);
    std::string errors;
    if (std::FILE* f = std::fopen(errorsPath, "r")) {
        errors = readAll(f);
        std::fclose(f);
    }
    std::remove(errorsPath);
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // check_mcap.mjs exits with 3 when the packages are not installed.
    if (code == 3)
        return unavailable(errors.empty() ? "npm packages missing in " + nodeDir : errors);
    if (code != 0) {
        check.failure =
            errors.empty() ? "check_mcap.mjs failed with status " + std::to_string(status) : errors;
        return check;
    }

    bool ended = false;
    for (const std::string& line : split(out, '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split(line, '\t');
        if (line.rfind("ok ", 0) == 0) {
            const std::vector<std::string> counts = split(line, ' ');
            if (counts.size() == 3) check.chunks = std::stoull(counts[2]);
            ended = true;
        } else if (f.size() == 3 && f[0] == "#metadata") {
            check.metadata.push_back({f[1], pairs(f[2])});
        } else if (f.size() == 4) {
            check.messages.push_back({f[0], std::stoull(f[1]),
                                      static_cast<std::uint32_t>(std::stoul(f[2])), pairs(f[3])});
        } else {
            check.failure = "check_mcap.mjs printed an unexpected line: " + line;
            return check;
        }
    }
    if (!ended) check.failure = "check_mcap.mjs did not finish its output";
    return check;
}

}  // namespace Quorvane::testing

// Runs the check on path into a new variable `check`; skips the rest of the
// test when the check can't run outside CI, fails it when the check fails.
#define QUORVANE_CHECK_MCAP(check, path)                                               \
    const ::Quorvane::testing::McapCheck check = ::Quorvane::testing::checkMcap(path); \
    if (check.skipped) GTEST_SKIP() << check.failure;                                  \
    ASSERT_EQ(check.failure, "")
