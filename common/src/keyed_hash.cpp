/*
 * Computes SipHash values of bytes or of a 64-bit number under one random key per process. The
 * number form passes its eight bytes to the text form.
 */
#include "brundax/keyed_hash.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

namespace brundax {

namespace {

static_assert(crypto_shorthash_BYTES == 8);

const unsigned char* secret() {
    // Drawn on first use, once even with several threads. It must not change later, or entries
    // already in a table could not be found.
    static const std::array<unsigned char, crypto_shorthash_KEYBYTES> key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        if (sodium_init() >= 0) randombytes_buf(k.data(), k.size());
        return k;
    }();
    return key.data();
}

}  // namespace

std::uint64_t keyed_hash(std::string_view bytes) {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret());
    std::uint64_t h;
    std::memcpy(&h, out, sizeof h);
    return h;
}

std::uint64_t keyed_hash(std::uint64_t value) {
    unsigned char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    return keyed_hash(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace brundax
