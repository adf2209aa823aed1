/*
 * Hashes a byte span with libsodium's SHA-256 and returns the digest as 64 lowercase hex
 * characters, the high nibble of each byte first.
 */
#include "testkit/sha256.hpp"

#include <sodium.h>

namespace brundax::testkit {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

}  // namespace brundax::testkit
