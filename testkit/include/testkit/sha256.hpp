#pragma once
// The SHA-256 of a byte run as 64 lower-case hex digits, as the real-data listings
// and the container benchmark print it.

#include <cstdint>
#include <span>
#include <string>

namespace brundax::testkit {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace brundax::testkit
