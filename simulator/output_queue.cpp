/*
 * Moves device output from reply schedules and offered packets onto line_, then, as advance()
 * credits whole byte times since lineFreeAt_, into outbox_, and from there to a file descriptor in
 * flush(). Running byte counts (enqueued_, moved_, outboxStart_) give each byte a fixed position.
 * Holds use those positions to keep a packet, and everything behind it, out of flush() until the
 * hold's release time. Bytes reach the descriptor only after release() or offerPacket(), then
 * advance() and flush(), have run.
 */
#include "output_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sim {
namespace {

// Wake at most about once a millisecond while bytes flow: about 10 bytes a time.
constexpr std::size_t kBurst = 10;

}  // namespace

// Replies leave in call order, because release() only looks at the front: a later-due entry holds
// back earlier-due ones pushed after it.
void OutputQueue::schedule(Clock::time_point due, std::vector<std::uint8_t> bytes) {
    if (!bytes.empty()) scheduled_.push_back({due, std::move(bytes)});
}

void OutputQueue::enqueue(const std::uint8_t* bytes, std::size_t size, Clock::time_point at) {
    // An idle line starts sending when the bytes arrive, not earlier.
    if (line_.empty() && lineFreeAt_ < at) lineFreeAt_ = at;
    line_.insert(line_.end(), bytes, bytes + size);
    enqueued_ += size;
}

void OutputQueue::release(Clock::time_point now) {
    while (!scheduled_.empty() && scheduled_.front().due <= now) {
        const Scheduled& s = scheduled_.front();
        const std::size_t room = capacity_ > line_.size() ? capacity_ - line_.size() : 0;
        const std::size_t taken = std::min(room, s.bytes.size());
        // Passing due rather than now starts an idle line at the reply's due time, so a late
        // release() does not delay its wire time.
        enqueue(s.bytes.data(), taken, s.due);
        dropped_ += s.bytes.size() - taken;
        scheduled_.pop_front();
    }
}

bool OutputQueue::offerPacket(const std::vector<std::uint8_t>& bytes, Clock::time_point at,
                              std::chrono::nanoseconds hold) {
    if (!line_.empty() && line_.size() + bytes.size() > fifo_) return false;
    const std::uint64_t first = enqueued_;
    enqueue(bytes.data(), bytes.size(), at);
    if (hold.count() > 0 && !bytes.empty()) holds_.push_back({first, enqueued_, hold, {}});
    return true;
}

void OutputQueue::advance(Clock::time_point t) {
    if (hostFull_) {
        // Nothing moves while the host's side is full; the line idles meanwhile.
        lineFreeAt_ = std::max(lineFreeAt_, t);
        return;
    }
    if (line_.empty() || t <= lineFreeAt_) return;
    // Only whole byte times count, and lineFreeAt_ advances by exactly n of them below, so the
    // leftover fraction carries over to the next call; 300000 ns past lineFreeAt_ gives 3 bytes
    // and moves lineFreeAt_ by 286458 ns.
    const auto sent = static_cast<std::size_t>((t - lineFreeAt_) / kByteTime);
    const std::size_t n = std::min(sent, line_.size());
    if (head_ == outbox_.size()) {
        outboxStart_ += outbox_.size();
        outbox_.clear();
        head_ = 0;
    }
    outbox_.insert(outbox_.end(), line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    // A held packet whose last byte is through starts its wait when that
    // byte's wire time ended.
    for (Hold& h : holds_) {
        if (h.release) continue;
        // Holds are in byte order, so the first one whose last byte is still on the line ends the
        // scan.
        if (h.end > moved_ + n) break;
        const auto lastDone = lineFreeAt_ + kByteTime * static_cast<long>(h.end - moved_);
        // The max with lastRelease_ keeps release times non-decreasing, so writable() and
        // nextDue() need only the front hold.
        h.release = std::max(lastDone + h.delay, lastRelease_);
        lastRelease_ = *h.release;
    }
    moved_ += n;
    lineFreeAt_ += kByteTime * static_cast<long>(n);
}

std::size_t OutputQueue::writable(Clock::time_point now) {
    while (!holds_.empty() && holds_.front().release && *holds_.front().release <= now)
        holds_.pop_front();
    if (holds_.empty()) return outbox_.size();
    const std::uint64_t first = holds_.front().first;
    // Only bytes before the front hold's first byte may go: with outboxStart_ 100, first 130 and
    // 50 bytes in outbox_, that gives 30.
    return first <= outboxStart_ ? 0
                                 : static_cast<std::size_t>(std::min<std::uint64_t>(
                                       first - outboxStart_, outbox_.size()));
}

void OutputQueue::flush(int fd, Clock::time_point now) {
    const std::size_t limit = writable(now);
    bool full = false;
    while (head_ < limit) {
        const ssize_t n = ::write(fd, outbox_.data() + head_, limit - head_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // EAGAIN: the host is not reading; try again later
            full = true;
            break;
        }
        head_ += static_cast<std::size_t>(n);
    }
    // While set, advance() stalls the line and nextDue() ignores it; the caller then waits for
    // writability instead.
    hostFull_ = full;
    if (head_ == outbox_.size()) {
        outboxStart_ += outbox_.size();
        outbox_.clear();
        head_ = 0;
    }
}

std::optional<OutputQueue::Clock::time_point> OutputQueue::nextDue() const {
    std::optional<Clock::time_point> due;
    if (!scheduled_.empty()) due = scheduled_.front().due;
    if (!line_.empty() && !hostFull_) {
        // With a long line this wakes after 10 × 95486 ns, about 0.95 ms; with 3 bytes waiting it
        // wakes 286458 ns after lineFreeAt_.
        const auto bytes = static_cast<long>(std::min(line_.size(), kBurst));
        const auto next = lineFreeAt_ + kByteTime * bytes;
        if (!due || next < *due) due = next;
    }
    if (!holds_.empty() && holds_.front().release && (!due || *holds_.front().release < *due))
        due = holds_.front().release;
    return due;
}

}  // namespace sim
