#pragma once
// Packed codebook libraries: Vorbis codebooks in the compact form the Wwise
// encoder refers to by a 10-bit id, stored back to back and followed by a table
// of 32-bit little-endian start offsets (one per book, then one more that is the
// table's own offset and ends the last book).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/expected.hpp"
#include "wwise_audio/bits.hpp"

namespace brundax::wwise {

class CodebookLibrary {
public:
    // Checks the offset table: it must fit the bytes, start no book before 0,
    // never run backwards and end exactly at the table.
    static Expected<CodebookLibrary, std::string> parse(std::vector<std::uint8_t> bytes);

    std::size_t count() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::span<const std::uint8_t> book(std::size_t id) const {
        return std::span<const std::uint8_t>(bytes_).subspan(offsets_[id], offsets_[id + 1] - offsets_[id]);
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> offsets_;
};

// The library of media encoded with aoTuV 6.03, built into the program
// (rebuilt from libvorbisenc's static codebooks at build time).
const CodebookLibrary& aotuv_codebooks();
inline constexpr std::size_t kAotuvLibrarySize = 74387;
inline constexpr const char* kAotuvLibrarySha256 = "00a93eab267d281401b1efd54e888a2e183299b9e6c446c48d09f701a89d9d27";

// The standard library, which is loaded from a data file at run time.
inline constexpr const char* kStandardLibraryName = "packed_codebooks.bin";
inline constexpr std::size_t kStandardLibrarySize = 74164;
inline constexpr const char* kStandardLibrarySha256 =
    "442e9442aad0bbd263df4d721d6747a74d440c899978b1fab984bcbf455fd592";

// What a codebook asks of the decoder that builds it: a table of `entries`
// codewords and, when the book has a lookup table, `entries` x `dims` values.
struct CodebookSize {
    std::uint32_t entries = 0;
    std::uint32_t dims = 0;
    bool lookup = false;
    std::uint64_t values() const { return lookup ? std::uint64_t(entries) * dims : 0; }
};

// Reads one packed codebook from `in` and writes it in full Vorbis form.
// Failure: a detail text (the caller frames it).
Expected<CodebookSize, std::string> unpack_codebook(BitReader& in, BitWriter& out);

// Writes library book `id` in full Vorbis form; fails with the rebuilder's
// "invalid codebook id" or size mismatch texts.
Expected<CodebookSize, std::string> write_library_codebook(const CodebookLibrary& library, std::uint32_t id,
                                                           BitWriter& out);

// Copies one codebook already in full Vorbis form from `in` to `out`.
Expected<CodebookSize, std::string> copy_full_codebook(BitReader& in, BitWriter& out);

// Reads one codebook in full Vorbis form and gives its packed form (as a
// library stores it: the bits rounded down to bytes, plus one byte). Fails for
// books the packed form cannot hold (lookup type 2, more than 15 dimensions or
// 16383 entries).
Expected<std::vector<std::uint8_t>, std::string> pack_codebook(BitReader& full);

// The number of values of a lookup-type-1 codebook: the largest r with r^dims <= entries.
std::uint32_t lookup1_values(std::uint32_t entries, std::uint32_t dims);

}  // namespace brundax::wwise
