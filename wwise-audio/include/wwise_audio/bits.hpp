#pragma once
// Bit streams in Vorbis order: fields are read and written least-significant
// bit first, each byte filled from its lowest bit. The reader never reads past
// its bytes; a read beyond them sets `overrun` and yields zero bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brundax::wwise {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Reads `count` bits (0..32).
    std::uint32_t read(unsigned count) {
        if (count == 0) return 0;
        const std::uint64_t total = std::uint64_t(bytes_.size()) * 8;
        if (pos_ + count > total) {
            overrun_ = true;
            pos_ = total;
            return 0;
        }
        std::uint64_t value = 0;
        std::size_t byte = std::size_t(pos_ >> 3);
        const unsigned shift = unsigned(pos_ & 7);
        const std::size_t need = (shift + count + 7) / 8;
        for (std::size_t i = 0; i < need; ++i) value |= std::uint64_t(bytes_[byte + i]) << (8 * i);
        pos_ += count;
        value >>= shift;
        return std::uint32_t(value & ((std::uint64_t(1) << count) - 1));
    }
    bool read_bit() { return read(1) != 0; }

    std::uint64_t position() const { return pos_; }  // in bits
    bool overrun() const { return overrun_; }
    std::size_t size_bytes() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
    bool overrun_ = false;
};

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    ~BitWriter() { flush(); }

    // Writes the low `count` bits (0..32) of `value`.
    void write(std::uint32_t value, unsigned count) {
        if (count == 0) return;
        acc_ |= (std::uint64_t(value) & ((std::uint64_t(1) << count) - 1)) << fill_;
        fill_ += count;
        bits_ += count;
        while (fill_ >= 8) {
            out_.push_back(std::uint8_t(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    void write_bit(bool bit) { write(bit ? 1u : 0u, 1); }

    // Appends whole bytes at the current bit position.
    void write_bytes(std::span<const std::uint8_t> bytes) {
        if (fill_ == 0) {
            out_.insert(out_.end(), bytes.begin(), bytes.end());
            bits_ += std::uint64_t(bytes.size()) * 8;
            return;
        }
        const std::size_t start = out_.size();
        out_.resize(start + bytes.size());
        std::uint8_t* dst = out_.data() + start;
        std::uint32_t carry = std::uint32_t(acc_);
        const unsigned f = fill_;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint32_t v = carry | (std::uint32_t(bytes[i]) << f);
            dst[i] = std::uint8_t(v);
            carry = v >> 8;
        }
        acc_ = carry;
        bits_ += std::uint64_t(bytes.size()) * 8;
    }

    // Pads the last byte with zero bits.
    void flush() {
        if (fill_ > 0) {
            out_.push_back(std::uint8_t(acc_));
            bits_ += 8 - fill_;
            acc_ = 0;
            fill_ = 0;
        }
    }
    std::uint64_t bits() const { return bits_; }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned fill_ = 0;
    std::uint64_t bits_ = 0;
};

// The number of bits needed to write `v` (0 for 0).
inline unsigned ilog(std::uint32_t v) {
    unsigned n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace brundax::wwise
