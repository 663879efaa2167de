/*
 * Implements the receive-buffer bookkeeping shared by every backend and the process-wide pause
 * hooks. read() appends arrived bytes at writePos_, data() and available() expose the span from
 * readPos_, and consume() advances readPos_, then resets or compacts the buffer. write, clear and
 * waitForData check the port state and the hang-up flag before calling the backend hooks. sleepMs
 * and sleepUs send every pause through an optional override that setSleepFunction installs.
 */
#include "fenlark_io.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Quorvane {

FenlarkIO::~FenlarkIO() = default;

BufferedFenlarkIO::BufferedFenlarkIO(int capacity)
    : capacity_(capacity > 0 ? capacity : 1), buffer_(new unsigned char[capacity_]) {}

BufferedFenlarkIO::BufferedFenlarkIO(const BufferedFenlarkIO& other)
    : FenlarkIO(other),
      ports(other.ports),
      currentPath(),
      capacity_(other.capacity_),
      buffer_(new unsigned char[capacity_]) {
    // A copy never shares the device; it starts unopened with the buffered bytes.
    readPos_ = other.readPos_;
    writePos_ = other.writePos_;
    // The whole capacity is copied, and capacities match, so the copied read and write positions
    // stay valid.
    std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<size_t>(capacity_));
}

BufferedFenlarkIO& BufferedFenlarkIO::operator=(const BufferedFenlarkIO& other) {
    if (this != &other) {
        // The new buffer is filled before any member changes, so a failed allocation leaves this
        // object as it was.
        std::unique_ptr<unsigned char[]> fresh(new unsigned char[other.capacity_]);
        std::memcpy(fresh.get(), other.buffer_.get(), static_cast<size_t>(other.capacity_));
        ports = other.ports;
        capacity_ = other.capacity_;
        buffer_ = std::move(fresh);
        readPos_ = other.readPos_;
        writePos_ = other.writePos_;
    }
    return *this;
}

BufferedFenlarkIO::~BufferedFenlarkIO() = default;

std::string BufferedFenlarkIO::portPath(unsigned index) {
    if (index >= ports.size()) throw std::runtime_error("Device index bigger than device count!");
    return ports[index];
}

std::string BufferedFenlarkIO::portName() {
    return currentPath;
}

unsigned BufferedFenlarkIO::portCount() {
    return static_cast<unsigned>(ports.size());
}

int BufferedFenlarkIO::read() {
    if (state_ == State::Unopened) throw std::runtime_error("No Fenlarker open");
    const int freeSpace = capacity_ - writePos_;
    // The buffer is full when writePos_ reaches capacity_. For example, with capacity 4096,
    // readPos_ 100 and writePos_ 4096, read() returns 0 until consume() moves readPos_ past 1024
    // or empties the buffer.
    if (freeSpace == 0 || state_ != State::Open) return 0;
    const int got = readDevice(buffer_.get() + writePos_, freeSpace);
    // An empty or failed device read leaves both positions unchanged.
    if (got <= 0) return 0;
    writePos_ += got;
    return got;
}

bool BufferedFenlarkIO::write(const unsigned char* bytes, int length) {
    if (state_ == State::Unopened) throw std::runtime_error("No Fenlarker open");
    if (state_ != State::Open || hungUp_ || length < 0) return false;
    return writeDevice(bytes, length);
}

void BufferedFenlarkIO::clear() {
    readPos_ = writePos_ = 0;
    if (state_ == State::Open) purgeDevice();
    sleepMs(5);
}

int BufferedFenlarkIO::available() {
    return writePos_ - readPos_;
}

const unsigned char* BufferedFenlarkIO::data() {
    return buffer_.get() + readPos_;
}

bool BufferedFenlarkIO::waitForData(int timeoutMs, int minBytes) {
    if (hungUp_) return false;  // nothing will come: the caller stops waiting
    if (state_ != State::Open) {
        sleepMs(timeoutMs);
        return false;
    }
    // Without a cancel flag, the whole time-out goes to one backend wait. minBytes is raised to at
    // least 1 on both paths.
    if (!cancel_) return waitDevice(timeoutMs, minBytes < 1 ? 1 : minBytes);
    // In slices, so that a cancel is seen within one.
    constexpr int kSliceMs = 20;
    for (int left = timeoutMs;;) {
        if (cancel_->load()) return false;
        // A 50 ms wait runs as slices of 20, 20 and 10 ms.
        const int slice = left < kSliceMs ? left : kSliceMs;
        if (waitDevice(slice, minBytes < 1 ? 1 : minBytes)) return true;
        left -= slice;
        // The hang-up flag is checked after each slice, since waitDevice may set it.
        if (left <= 0 || hungUp_) return false;
    }
}

bool BufferedFenlarkIO::waitDevice(int timeoutMs, int /*minBytes*/) {
    sleepMs(timeoutMs);
    return false;
}

void BufferedFenlarkIO::consume(int count) {
    if (count <= 0) return;
    readPos_ += count;
    if (readPos_ >= writePos_) {
        // Consuming everything, or more than is available, resets both positions, so the next read
        // gets the full capacity without a move.
        readPos_ = writePos_ = 0;
    } else if (readPos_ > capacity_ / 4) {
        // Compact only past a quarter of the buffer, so that consuming one
        // packet after another moves memory rarely.
        std::memmove(buffer_.get(), buffer_.get() + readPos_,
                     static_cast<size_t>(writePos_ - readPos_));
        // For example, with capacity 4096, readPos_ 1100 and writePos_ 1500, 400 bytes move to the
        // front and writePos_ becomes 400.
        writePos_ -= readPos_;
        readPos_ = 0;
    }
}

namespace {
// Atomic, so a store from setSleepFunction while another thread sleeps is not a data race.
std::atomic<SleepFunction> sleepOverride{nullptr};
}

void sleepMs(int ms) {
    if (const SleepFunction f = sleepOverride.load(std::memory_order_relaxed)) {
        // The override is called even for 0 or negative values, while the real sleep skips them.
        f(ms);
    } else if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void sleepUs(int us) {
    if (const SleepFunction f = sleepOverride.load(std::memory_order_relaxed)) {
        // Rounds up to whole milliseconds: 1500 µs gives 2 and 1 µs gives 1.
        f((us + 999) / 1000);
    } else if (us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

void setSleepFunction(SleepFunction function) {
    sleepOverride.store(function);
}

}  // namespace Quorvane
