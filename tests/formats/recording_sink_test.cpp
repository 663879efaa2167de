// The live recording's counts and its handling of write errors, against a
// writer that keeps what it is given and fails when told to.
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using formats::GapCounter;
using formats::RecordingSink;
using formats::WriteError;

// Builds a sample whose ticks, rawTicks and timestamp all hold the same value, the two 32-bit
// fields truncated from it, so the counter and the sink see one clock; every other field stays
// zero from the value-initialisation.
FenlarkSampleEx sampleAt(std::uint64_t ticks, std::uint32_t reconnects = 0) {
    FenlarkSampleEx s{};
    s.ticks = ticks;
    s.rawTicks = static_cast<std::uint32_t>(ticks);
    s.sample.timestamp = static_cast<std::uint32_t>(ticks);
    s.reconnects = reconnects;
    return s;
}

// One row of the gap table; a non-empty reconnects list is indexed in step with ticks, so it must
// be just as long.
struct GapCase {
    const char* what;
    std::vector<std::uint64_t> ticks;
    std::vector<std::uint32_t> reconnects;  // empty: none
    std::uint64_t gaps;
    std::uint64_t missing;
};

// Read from the rows: with steps of 100, a step of 400 loses 3 samples and one of 200 loses 1, so
// "three lost, later one" gives gaps 2 and missing 4. A change in reconnects is a gap on its own,
// and the 5000-tick step there adds 49 missing. A step of 0 or 140 is no gap.
TEST(GapCounter, CountsStepsLongerThanAPeriodAndAHalf) {
    const GapCase cases[] = {
        {"steady 100 Hz", {0, 100, 200, 300, 400}, {}, 0, 0},
        {"one sample lost", {0, 100, 200, 400, 500}, {}, 1, 1},
        {"three lost, later one", {0, 100, 500, 600, 800}, {}, 2, 4},
        // 227 samples/s: the device clock steps by 44 or 45 ticks.
        {"line rate", {0, 44, 89, 133, 178, 222, 267}, {}, 0, 0},
        {"line rate, one lost", {0, 44, 89, 178, 222}, {}, 1, 1},
        {"a step of 1.4 periods is jitter", {0, 100, 240, 300}, {}, 0, 0},
        // The clock went on by the outage: a gap whatever its length.
        {"reconnect", {0, 100, 200, 5200, 5300}, {0, 0, 0, 1, 1}, 1, 49},
        {"reconnect right after a period", {0, 100, 200, 300}, {0, 0, 1, 1}, 1, 0},
        {"repeat is no step", {0, 100, 100, 200}, {}, 0, 0},
    };
    for (const GapCase& c : cases) {
        // A fresh counter per row, so no state from an earlier row can leak into the counts.
        GapCounter counter;
        for (std::size_t i = 0; i < c.ticks.size(); ++i)
            counter.add(sampleAt(c.ticks[i], c.reconnects.empty() ? 0 : c.reconnects[i]));
        EXPECT_EQ(counter.gaps(), c.gaps) << c.what;
        EXPECT_EQ(counter.missing(), c.missing) << c.what;
    }
}

// Keeps the samples per tracker; throws WriteError from the call it is told.
struct FakeWriter : formats::RecordingWriter {
    // Shared through a shared_ptr, so the test still reads it after the sink, which owns the
    // writer, has destroyed it.
    struct Log {
        std::vector<formats::TrackerMeta> trackers;
        std::vector<std::vector<std::uint64_t>> ticks;
        int closes = 0;
        // Compared with the call count before it is incremented: 0 fails the first write, and -1
        // never matches.
        int failAtWrite = -1;  // the write call (from 0) that fails
        bool failClose = false;
        int writes = 0;
    };
    explicit FakeWriter(std::shared_ptr<Log> log) : log(std::move(log)) {}

    std::size_t addTracker(const formats::TrackerMeta& meta) override {
        log->trackers.push_back(meta);
        log->ticks.emplace_back();
        // The index handed back is also the tracker's slot in ticks, since both vectors grow
        // together.
        return log->trackers.size() - 1;
    }
    void write(std::size_t tracker, const FenlarkSampleEx& s) override {
        // The post-increment counts the failing call as well, so with failAtWrite 2 the first two
        // samples are stored and the third throws.
        if (log->writes++ == log->failAtWrite)
            throw WriteError("cannot write /tmp/x.mcap: No space left on device");
        // at() throws std::out_of_range for a tracker index that addTracker never returned.
        log->ticks.at(tracker).push_back(s.ticks);
    }
    void flush() override {}
    void close() override {
        ++log->closes;
        // The close is counted before the throw, so a failing close still shows up in closes.
        if (log->failClose) throw WriteError("cannot write /tmp/x.mcap: Input/output error");
    }
    std::vector<std::string> files() const override { return {"/tmp/x.mcap"}; }

    std::shared_ptr<Log> log;
};

formats::TrackerMeta meta(const char* id) {
    formats::TrackerMeta m;
    m.id = id;
    return m;
}

// Every sample of one run carries the same reconnects value.
std::vector<FenlarkSampleEx> run(std::vector<std::uint64_t> ticks, std::uint32_t reconnects = 0) {
    std::vector<FenlarkSampleEx> out;
    for (std::uint64_t t : ticks) out.push_back(sampleAt(t, reconnects));
    return out;
}

TEST(RecordingSink, WritesAndCountsEachTrackerApart) {
    auto log = std::make_shared<FakeWriter::Log>();
    RecordingSink sink(std::make_unique<FakeWriter>(log));
    const std::size_t a = sink.addTracker(meta("A1"));
    const std::size_t b = sink.addTracker(meta("B2"));
    ASSERT_NE(a, b);

    const auto second = run({5000, 5044, 5088});
    // The stream came back after an unplug: reconnects counts from the
    // recording's start, not from the stream's.
    const auto back = run({9000, 9100}, 2);
    // A's first sample already carries reconnects 1 and its later samples carry 2, yet A reports
    // one reconnect. The value seen first is the base, and the jump from 400 to 9000 across that
    // change is A's one gap.
    const auto before = run({400}, 1);
    ASSERT_TRUE(sink.write(a, before.data(), 1));
    ASSERT_TRUE(sink.write(b, second.data(), second.size()));
    ASSERT_TRUE(sink.write(a, back.data(), back.size()));

    // Counts are kept per tracker index, and total() sums them: 3 + 3 = 6.
    const auto countsA = sink.counts(a), countsB = sink.counts(b);
    EXPECT_EQ(countsA.samples, 3u);
    EXPECT_EQ(countsA.reconnects, 1u);
    EXPECT_EQ(countsA.gaps, 1u);
    EXPECT_EQ(countsB.samples, 3u);
    EXPECT_EQ(countsB.gaps, 0u);
    EXPECT_EQ(sink.total().samples, 6u);
    EXPECT_EQ(log->ticks[a], (std::vector<std::uint64_t>{400, 9000, 9100}));
    EXPECT_EQ(log->ticks[b], (std::vector<std::uint64_t>{5000, 5044, 5088}));

    sink.close();
    // The second close must not reach the writer again, which the single count in closes checks.
    sink.close();
    EXPECT_EQ(log->closes, 1);
    EXPECT_FALSE(sink.write(a, before.data(), 1)) << "a closed recording takes no samples";
    // Once closed, the sink throws on addTracker, while write only answers false.
    EXPECT_THROW(sink.addTracker(meta("C3")), WriteError);
}

TEST(RecordingSink, AWriteErrorIsKeptAndEndsTheRecording) {
    auto log = std::make_shared<FakeWriter::Log>();
    // Of the four samples below, the third write call throws.
    log->failAtWrite = 2;
    RecordingSink sink(std::make_unique<FakeWriter>(log));
    const std::size_t a = sink.addTracker(meta("A1"));
    const auto samples = run({0, 100, 200, 300});

    // write answers false for the whole batch, but the two samples stored before the throw are
    // still counted.
    EXPECT_FALSE(sink.write(a, samples.data(), samples.size()));
    EXPECT_EQ(sink.counts(a).samples, 2u) << "the samples before the failure count";
    EXPECT_NE(sink.error().find("No space left"), std::string::npos) << sink.error();
    EXPECT_FALSE(sink.write(a, samples.data(), 1));
    EXPECT_EQ(log->ticks[a].size(), 2u) << "nothing is written after a failure";
    // After a failure nothing is flushed either.
    EXPECT_FALSE(sink.flushIfDue());

    // close() still completes the file, and reports the first error.
    try {
        // close() still closes the writer once and then rethrows the stored write error, not a new
        // one.
        sink.close();
        FAIL() << "close() hid the write error";
    } catch (const WriteError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos);
    }
    EXPECT_EQ(log->closes, 1);
}

// In the first block close() throws and error() keeps the message. The second sink is never
// closed, so only its destructor can raise closes to 2, and the failing close there must not leave
// the destructor.
TEST(RecordingSink, ACloseErrorReachesCloseAndTheDestructorSwallowsIt) {
    auto log = std::make_shared<FakeWriter::Log>();
    log->failClose = true;
    {
        RecordingSink sink(std::make_unique<FakeWriter>(log));
        sink.addTracker(meta("A1"));
        EXPECT_THROW(sink.close(), WriteError);
        EXPECT_NE(sink.error().find("Input/output error"), std::string::npos);
    }
    { RecordingSink sink(std::make_unique<FakeWriter>(log)); }
    EXPECT_EQ(log->closes, 2);
}

}  // namespace
