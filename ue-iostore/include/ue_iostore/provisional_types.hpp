/*
 * Plain value types for a chunk's id, a compression block's record and a failure, with one
 * function that turns the failure into text.
 */
#pragma once
// Stand-ins for the reader's public types until the reader lands; removed on merge.
#include <cstdint>
#include <string>

namespace brundax::iostore {

struct ChunkId {
    std::uint64_t id = 0;
    std::uint16_t index = 0;
    std::uint8_t pad = 0;
    std::uint8_t chunk_type = 0;
    friend bool operator==(const ChunkId&, const ChunkId&) = default;
};

struct CompressionBlock {
    std::uint64_t offset = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint8_t method = 0;
    friend bool operator==(const CompressionBlock&, const CompressionBlock&) = default;
};

struct ContainerError {
    enum class Kind { Io, BadMagic, VersionTooOld, EncryptedIndex, UnexpectedEnd, UnsupportedMethod, OodleFailed, OodleLength, Zlib, Invalid };
    Kind kind = Kind::Io;
    std::string text;
    std::uint64_t wanted = 0, have = 0;
};

// Except for BadMagic, the result is text exactly as stored, so whoever builds the error must put
// the full message there; wanted and have are not printed, and an empty text gives an empty
// message.
inline std::string format_container_error(const ContainerError& e) {
    switch (e.kind) {
        case ContainerError::Kind::BadMagic: return "not an IoStore TOC (bad magic)";
        default: return e.text;
    }
}

}  // namespace brundax::iostore
