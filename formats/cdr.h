// Plain CDR (version 1, little-endian) as ROS 2 messages use it: a
// four-byte encapsulation header 00 01 00 00, then the fields, each aligned
// to its own size (8 at most) counted from the first byte after the header.
// Strings are a uint32 length that counts the terminating NUL, the bytes and
// the NUL; fixed arrays are their elements without a length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace formats::cdr {

constexpr std::size_t kHeaderBytes = 4;

// Appends to a byte vector. The wire is little-endian; so is every host this
// project is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CDR values are written in host order");

class Writer {
  public:
    // Replaces out's contents with the encapsulation header.
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {
        out_.assign({0x00, 0x01, 0x00, 0x00});
    }

    template <typename T>
    void put(T value) {
        align(sizeof(T));
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        std::memcpy(out_.data() + at, &value, sizeof(T));
    }

    void putString(std::string_view s) {
        put(static_cast<std::uint32_t>(s.size() + 1));
        out_.insert(out_.end(), s.begin(), s.end());
        out_.push_back(0);
    }

  private:
    void align(std::size_t size) {
        while ((out_.size() - kHeaderBytes) % size != 0) out_.push_back(0);
    }

    std::vector<std::uint8_t>& out_;
};

// Reads from a message's bytes. Every get reports a message too short, or
// one that is not little-endian CDR, by returning false from ok() and a
// zero value; the caller checks ok() once at the end.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {
        if (data_.size() < kHeaderBytes || data_[0] != 0x00 || data_[1] != 0x01) {
            fault_ = data_.size() < kHeaderBytes ? "shorter than its encapsulation header"
                                                 : "not little-endian plain CDR";
            pos_ = data_.size();
        } else {
            pos_ = kHeaderBytes;
        }
    }

    template <typename T>
    T get() {
        T value{};
        if (!align(sizeof(T)) || !take(sizeof(T))) return value;
        std::memcpy(&value, data_.data() + pos_ - sizeof(T), sizeof(T));
        return value;
    }

    std::string_view getString() {
        const std::uint32_t length = get<std::uint32_t>();
        if (!ok()) return {};
        if (length == 0) {
            fault_ = "a string without its terminating NUL";
            return {};
        }
        if (!take(length)) return {};
        const std::string_view s = data_.substr(pos_ - length, length);
        if (s.back() != '\0') {
            fault_ = "a string without its terminating NUL";
            return {};
        }
        return s.substr(0, length - 1);
    }

    bool ok() const { return fault_ == nullptr; }
    // What is wrong, or nullptr.
    const char* fault() const { return fault_; }
    std::size_t position() const { return pos_; }

  private:
    bool align(std::size_t size) {
        const std::size_t rest = (pos_ - kHeaderBytes) % size;
        return rest == 0 || take(size - rest);
    }
    bool take(std::size_t bytes) {
        if (fault_) return false;
        if (data_.size() - pos_ < bytes) {
            fault_ = "the message ends early";
            pos_ = data_.size();
            return false;
        }
        pos_ += bytes;
        return true;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    const char* fault_ = nullptr;
};

}  // namespace formats::cdr
