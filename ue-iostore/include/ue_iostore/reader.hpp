#pragma once
// Bounds-checked little-endian reading of a byte buffer, and the length-prefixed
// FString text of the containers' indexes.

#include <brundax/expected.hpp>
#include <ue_iostore/error.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brundax::iostore {

// A byte buffer with a current position. Every read checks the remaining bytes
// first and fails with ContainerError::UnexpectedEnd (wanted: the read's width,
// have: the bytes from the position to the end) instead of reading past the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data, std::size_t pos = 0) : data_(data), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    std::span<const std::uint8_t> data() const { return data_; }

    Expected<std::uint8_t, ContainerError> u8();
    Expected<std::uint16_t, ContainerError> u16();
    Expected<std::uint32_t, ContainerError> u32();
    Expected<std::int32_t, ContainerError> i32();
    Expected<std::uint64_t, ContainerError> u64();
    // The next n bytes as a view; the position moves past them.
    Expected<std::span<const std::uint8_t>, ContainerError> bytes(std::uint64_t n);
    Expected<void, ContainerError> skip(std::uint64_t n);

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_;
};

// One FString at the reader's position: a signed 32-bit length n, then n bytes of
// UTF-8 (n > 0) or -n UTF-16LE code units (n < 0); invalid sequences become U+FFFD
// and trailing NUL characters are removed. Advances the reader past the string.
Expected<std::string, ContainerError> read_fstring(ByteReader& reader);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace brundax::iostore
