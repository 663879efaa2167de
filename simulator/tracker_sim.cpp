#include "tracker_sim.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "arrival_jitter.h"
#include "output_queue.h"
#include "state_file.h"
#include "stream_faults.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Longest sleep of the serving thread, so a stop request is seen promptly.
constexpr milliseconds kTick{10};
constexpr std::size_t kReadChunk = 512;
// How long an unplug after the last packet waits for the line to drain.
constexpr milliseconds kUnplugGrace{100};
// Time the device takes to decode a command and prepare its reply, before
// the reply's first byte goes onto the line.
constexpr microseconds kProcessingDelay{500};
// Further behind than this, samples are not made up for.
constexpr milliseconds kLongestCatchUp{1000};

ParameterMemory initialMemory(const Options& options) {
    if (options.memory) return *options.memory;
    if (options.stateFile.empty()) return ParameterMemory::factory();
    if (auto stored = loadStateFile(options.stateFile)) return *stored;
    return ParameterMemory::factory();
}

// To the nanosecond: a timeout rounded up to milliseconds would make every
// wake-up (a packet's last byte, the end of an arrival hold) up to 1 ms late,
// a delay of the simulator's own that no real line has.
timespec pollTimeout(Clock::time_point now, Clock::time_point wake) {
    const auto left = std::clamp<Clock::duration>(wake - now, Clock::duration::zero(), kTick);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The first sampling tick at or after tick: the device samples at
// floor(k * 10000 / frequency) for k = 0, 1, 2, ...
std::uint64_t gridAtOrAfter(std::uint64_t tick, unsigned frequency) {
    const std::uint64_t k = (tick * frequency + 9999) / 10000;  // ceil(tick * f / 10000)
    return k * 10000 / frequency;
}

}  // namespace

TrackerSim::TrackerSim(Options options)
    : options_(std::move(options)),
      core_(options_.identity, initialMemory(options_), options_.faults),
      stream_(options_.motion, options_.environment, options_.clockStart, options_.truthFile) {
    core_.setSaveHandler([this](const ParameterMemory& memory) { save(memory); });
    // A recording waits for the host's '0' (see Options::replay).
    if (options_.replay) core_.setStreaming(false);
    thread_ = std::thread([this] {
        serve();
        finished_.store(true);
    });
}

TrackerSim::~TrackerSim() {
    stop_.store(true);
    thread_.join();
}

void TrackerSim::save(const ParameterMemory& memory) {
    if (options_.stateFile.empty()) return;
    try {
        saveStateFile(options_.stateFile, memory);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';  // a device cannot report this; the user can
    }
}

void TrackerSim::serve() {
    // The kernel may let a timed wake-up run late by the thread's timer
    // slack (50 us by default), another delay no real line has.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const int master = pty_.masterFd();
    const auto powerUp = Clock::now();
    // The device clock: 100 us ticks since power-up, of its own rate.
    const double nsPerTick = 1e5 / (1 + options_.clockPpm * 1e-6);
    auto wallOf = [&](std::uint64_t tick) {
        return powerUp +
               std::chrono::nanoseconds(std::llround(static_cast<double>(tick) * nsPerTick));
    };
    auto tickAt = [&](Clock::time_point t) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - powerUp).count();
        return static_cast<std::uint64_t>(std::floor(static_cast<double>(ns) / nsPerTick));
    };
    const milliseconds frameTimeout{options_.frameTimeoutMs};
    OutputQueue out(options_.transmitCapacity, options_.transmitFifo);
    StreamFaults spoiler(options_.environment.noiseSeed + 1);
    ArrivalJitter jitter(options_.arrivalJitterMs, options_.environment.noiseSeed + 2);
    bool pacing = false;  // samples are being taken
    unsigned pacedFrequency = 0;
    std::uint64_t nextTick = 0;     // next sample
    std::uint64_t pausedUntil = 0;  // no packets before this tick (pause fault)
    // A replayed recording: the sample due next and the device tick it is
    // due at, kept fractional so that a speed other than 1 keeps the pace.
    std::optional<ReplaySource::Step> replayDue;
    double replayTick = 0;
    bool replayOver = false;  // ended, or failed to read on
    auto replayTickNow = [&] { return static_cast<std::uint64_t>(std::llround(replayTick)); };
    auto nextReplayed = [&]() -> std::optional<ReplaySource::Step> {
        if (replayOver) return std::nullopt;
        std::optional<ReplaySource::Step> step;
        try {
            step = options_.replay->advance();
            // Said on standard error, for people and scripts that wait for it.
            if (!step)
                std::cerr << "tracker_sim: the recording has ended: " << sent_.load()
                          << " packets sent, " << skipped_.load()
                          << " samples skipped for a full line\n";
        } catch (const std::exception& e) {
            std::cerr << "tracker_sim: " << e.what() << '\n';  // the device just falls silent
        }
        replayOver = !step;
        return step;
    };
    // The truth log's device clock for replayed timestamps: counted on from
    // the first, a step back (a recorded power cycle) counting as one tick.
    std::uint64_t truthTicks = 0;
    std::optional<std::uint32_t> lastTruthTimestamp;
    auto truthTick = [&](std::uint32_t timestamp) {
        const std::uint32_t step = lastTruthTimestamp ? timestamp - *lastTruthTimestamp : timestamp;
        truthTicks += step == 0 || step >= 0x80000000u ? 1 : step;
        lastTruthTimestamp = timestamp;
        return truthTicks;
    };
    std::optional<Clock::time_point> unplugSince;
    auto lastByte = powerUp;
    std::vector<std::uint8_t> input(kReadChunk), reply, packet;
    // Packets whose last byte has not reached the pseudo-terminal yet, with
    // the number of unwritten bytes up to and including that last byte. Bytes
    // are written in order, and replies only join at the end of the line.
    struct InFlight {
        std::uint32_t timestamp;
        std::size_t bytesAhead;
    };
    std::deque<InFlight> inFlight;
    auto advanceLine = [&](Clock::time_point t) { out.advance(t); };
    // flushStart: taken just before the flush, so no host can have read a
    // byte before its logged time.
    auto flushAndLog = [&](Clock::time_point flushStart) {
        const std::size_t before = out.unwritten();
        out.flush(master, flushStart);
        const std::size_t written = before - out.unwritten();
        for (InFlight& p : inFlight) p.bytesAhead -= std::min(p.bytesAhead, written);
        std::lock_guard lock(writeLogMutex_);
        while (!inFlight.empty() && inFlight.front().bytesAhead == 0) {
            writeLog_.push_back({inFlight.front().timestamp, flushStart});
            if (writeLog_.size() > kWriteLogSize) writeLog_.pop_front();
            inFlight.pop_front();
        }
    };

    while (!stop_.load()) {
        auto now = Clock::now();
        // An unplug waits for the last packet to leave, but not for long.
        if (unplugRequested_.load() ||
            (unplugSince && (out.unwritten() == 0 || now - *unplugSince > kUnplugGrace))) {
            pty_.close();
            unplugged_.store(true);
            return;
        }

        auto wake = now + kTick;
        if (auto due = out.nextDue()) wake = std::min(wake, *due);
        if (pacing && options_.replay) {
            if (replayDue) wake = std::min(wake, wallOf(replayTickNow()));
        } else if (pacing) {
            wake = std::min(wake, wallOf(nextTick));
        }

        pollfd pfd{master, static_cast<short>(POLLIN | (out.hasBytesToWrite() ? POLLOUT : 0)), 0};
        const timespec timeout = pollTimeout(now, wake);
        if (::ppoll(&pfd, 1, &timeout, nullptr) < 0 && errno != EINTR) {
            std::cerr << "tracker_sim: poll failed, device stops serving\n";
            return;
        }
        now = Clock::now();

        if (pfd.revents & POLLIN) {
            ssize_t n;
            while ((n = ::read(master, input.data(), input.size())) > 0) {
                unsigned delayMs;
                reply.clear();
                {
                    std::lock_guard lock(mutex_);
                    // Cleared with the command taking effect, so a caller who
                    // sees its effect never sees the line idle before its reply.
                    lineIdle_.store(false);
                    core_.receive(input.data(), static_cast<std::size_t>(n), reply);
                    delayMs = core_.faults().replyDelayMs;
                }
                out.schedule(now + kProcessingDelay + milliseconds(delayMs), reply);
                lastByte = now;
            }
        }

        bool streaming;
        ConfigBytes config;
        CalibrationData record;
        Faults faults;
        {
            std::lock_guard lock(mutex_);
            if (frameTimeout.count() > 0 && core_.midFrame() && now - lastByte >= frameTimeout)
                core_.abandonFrame();
            streaming = core_.streaming();
            config = core_.memory().configBytes();
            std::memcpy(&record, core_.memory().bank(0).data() + kCalibrationAddress,
                        sizeof record);
            faults = core_.faults();
        }
        const StreamConfig stream = StreamConfig::from(config);

        // Offers the packet just made, of the sample measured at `measured`
        // on device tick `tick`, to the line through the faults; true when it
        // fitted into the transmitter FIFO.
        auto offer = [&](Clock::time_point measured, std::uint64_t tick, std::uint32_t timestamp) {
            const std::uint64_t index = sent_.load() + 1;
            const std::uint64_t flippedBefore = spoiler.flippedBits();
            spoiler.apply(faults, index, packet);
            if (!out.offerPacket(packet, measured, jitter.next())) {
                skipped_.fetch_add(1);
                return false;
            }
            flipped_.fetch_add(spoiler.flippedBits() - flippedBefore);
            lineIdle_.store(false);
            inFlight.push_back({timestamp, out.unwritten()});
            sent_.store(index);
            if (hits(faults.pauseEvery, index))
                pausedUntil = tick + 10 * std::uint64_t{faults.pauseMs};
            return true;
        };
        auto unplugDue = [&] {
            return faults.unplugAfter != 0 && sent_.load() >= faults.unplugAfter;
        };

        if (options_.replay) {
            if (streaming && !stream.ascii && !unplugSince) {
                if (!pacing) {
                    // The stream starts or resumes: the sample due goes out now.
                    if (!replayDue) replayDue = nextReplayed();
                    replayTick = static_cast<double>(tickAt(now));
                    pacing = true;
                }
                if (now - wallOf(replayTickNow()) > kLongestCatchUp)
                    replayTick = static_cast<double>(tickAt(now));
                while (replayDue && wallOf(replayTickNow()) <= now && !unplugSince) {
                    const std::uint64_t tick = replayTickNow();
                    const auto measured = wallOf(tick);
                    out.release(measured);
                    advanceLine(measured);
                    if (tick >= pausedUntil) {
                        packet.clear();
                        options_.replay->appendPacket(stream, record, packet);
                        if (offer(measured, tick, replayDue->timestamp)) {
                            if (auto q = options_.replay->orientation())
                                stream_.recordTruth(replayDue->timestamp,
                                                    truthTick(replayDue->timestamp), *q, measured);
                        }
                    }
                    if (unplugDue()) unplugSince = now;
                    replayDue = nextReplayed();
                    if (replayDue) replayTick += replayDue->pauseTicks;
                }
                if (!replayDue) {
                    // The recording has ended: the device stops streaming.
                    std::lock_guard lock(mutex_);
                    core_.setStreaming(false);
                    pacing = false;
                }
            } else {
                pacing = false;
            }
        } else if (streaming && stream.frequency > 0 && !stream.ascii && !unplugSince) {
            if (!pacing || stream.frequency != pacedFrequency) {
                nextTick =
                    gridAtOrAfter(std::max(tickAt(now), pacing ? nextTick : 0), stream.frequency);
                pacing = true;
                pacedFrequency = stream.frequency;
            }
            // After a long stall of this process, resume the rhythm instead of
            // measuring the missed samples in a burst.
            if (now - wallOf(nextTick) > kLongestCatchUp)
                nextTick = gridAtOrAfter(tickAt(now), stream.frequency);
            while (wallOf(nextTick) <= now && !unplugSince) {
                const auto measured = wallOf(nextTick);
                // Everything up to the measuring time happens first.
                out.release(measured);
                advanceLine(measured);
                if (nextTick >= pausedUntil) {
                    packet.clear();
                    if (options_.packetSource)
                        options_.packetSource->appendPacket(config, stream_.timestampAt(nextTick),
                                                            packet);
                    else
                        stream_.measure(nextTick, stream, record, packet);
                    if (offer(measured, nextTick, stream_.timestampAt(nextTick)) &&
                        !options_.packetSource)
                        stream_.sent(measured);
                }
                if (unplugDue()) unplugSince = now;
                nextTick = gridAtOrAfter(nextTick + 1, stream.frequency);
            }
        } else {
            pacing = false;
        }
        if (faults.unplugAfter != 0 && sent_.load() >= faults.unplugAfter && !unplugSince)
            unplugSince = now;

        out.release(now);
        advanceLine(now);
        flushAndLog(Clock::now());
        stream_.flushTruth();
        dropped_.store(out.droppedBytes());
        lineIdle_.store(out.idle());
    }
}

std::optional<Quat> TrackerSim::truthAt(std::uint32_t timestamp) const {
    return stream_.truthAt(timestamp);
}

std::optional<Clock::time_point> TrackerSim::sampledAt(std::uint32_t timestamp) const {
    return stream_.sampledAt(timestamp);
}

void TrackerSim::setMotion(const Motion& motion, bool resetOrientation) {
    makeMotionProfile(motion);  // throws here, in the caller's thread, for a bad script
    stream_.setMotion(motion, resetOrientation);
}

std::optional<TrackerSim::WriteTime> TrackerSim::packetWrittenAt(std::uint32_t timestamp) const {
    std::lock_guard lock(writeLogMutex_);
    // Callers ask about recent packets: search from the newest.
    for (auto it = writeLog_.rbegin(); it != writeLog_.rend(); ++it)
        if (it->timestamp == timestamp) return it->at;
    return std::nullopt;
}

std::optional<TrackerSim::PacketWrite> TrackerSim::lastPacketWritten() const {
    std::lock_guard lock(writeLogMutex_);
    if (writeLog_.empty()) return std::nullopt;
    return writeLog_.back();
}

void TrackerSim::unplug() {
    unplugRequested_.store(true);
    while (!unplugged_.load() && !finished_.load()) std::this_thread::sleep_for(milliseconds(1));
}

bool TrackerSim::streaming() const {
    std::lock_guard lock(mutex_);
    return core_.streaming();
}

Faults TrackerSim::faults() const {
    std::lock_guard lock(mutex_);
    return core_.faults();
}

void TrackerSim::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    core_.setFaults(faults);
}

ParameterMemory TrackerSim::memory() const {
    std::lock_guard lock(mutex_);
    return core_.memory();
}

std::vector<std::uint8_t> TrackerSim::bankCopy(int bank) const {
    std::lock_guard lock(mutex_);
    return core_.memory().bank(bank);
}

void TrackerSim::writeBank(int bank, unsigned address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    if (core_.memory().modify(MemoryOp::Write, bank, address, bytes.data(), bytes.size()) !=
        kStatusOk)
        throw std::out_of_range("tracker_sim: write beyond parameter bank " + std::to_string(bank));
}

ConfigBytes TrackerSim::configBytes() const {
    std::lock_guard lock(mutex_);
    return core_.memory().configBytes();
}

void TrackerSim::setConfigBytes(const ConfigBytes& config) {
    std::lock_guard lock(mutex_);
    core_.memory().modify(MemoryOp::Write, 0, kConfigAddress, config.data(), config.size());
}

std::uint64_t TrackerSim::commandCount(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    return core_.stats().counts[code];
}

std::vector<std::uint8_t> TrackerSim::lastFrame() const {
    std::lock_guard lock(mutex_);
    return core_.stats().lastFrame;
}

std::uint64_t TrackerSim::ignoredBytes() const {
    std::lock_guard lock(mutex_);
    return core_.stats().ignoredBytes;
}

void TrackerSim::resetCounters() {
    std::lock_guard lock(mutex_);
    core_.resetStats();
}

}  // namespace sim
